#include "quom-internal/change/change.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/panic.h"
#include "quom-internal/op/counter_math.h"

namespace quom {
namespace {

// Below this many ops a linear walk finds the first op of a slice as fast as a search.
constexpr size_t kBinarySearchFrom = 8;

}  // namespace

std::optional<ID> Change::id_at_lamport(Lamport at) const {
  if (at < lamport) return std::nullopt;
  const uint64_t offset = at - lamport;
  if (offset >= atom_len()) return std::nullopt;
  return ID{id.peer, static_cast<Counter>(id.counter + static_cast<int64_t>(offset))};
}

Change Change::slice(size_t from, size_t to) const {
  if (from >= to) QUOM_PANIC("assertion failed: from < to");
  if (to > atom_len()) QUOM_PANIC("assertion failed: to <= self.atom_len()");
  const int64_t start = int64_t{id.counter} + static_cast<int64_t>(from);
  const int64_t end = int64_t{id.counter} + static_cast<int64_t>(to);

  // The first op that ends past the range start.
  auto first = ops.begin();
  if (ops.size() >= kBinarySearchFrom) {
    first = std::upper_bound(ops.begin(), ops.end(), start,
                             [](int64_t c, const Op& op) { return c < op.ctr_end(); });
  } else {
    while (first != ops.end() && first->ctr_end() <= start) ++first;
  }
  RleVec<Op>::Vec pieces;
  for (auto it = first; it != ops.end() && int64_t{it->counter} < end; ++it) {
    const int64_t op_start = std::max<int64_t>(start, it->counter);
    const int64_t op_end = std::min<int64_t>(end, it->ctr_end());
    pieces.push_back(it->slice(static_cast<size_t>(op_start - it->counter),
                               static_cast<size_t>(op_end - it->counter)));
  }
  if (pieces.empty() || int64_t{pieces.front().counter} != start ||
      pieces.back().ctr_end() != end) {
    QUOM_PANIC("internal error: the sliced ops do not cover the range");
  }

  Change out;
  out.id = ID{id.peer, saturating_counter_add(id.counter, static_cast<int64_t>(from))};
  out.lamport = lamport + static_cast<Lamport>(from);
  out.deps = from > 0 ? Frontiers(ID{id.peer, static_cast<Counter>(start - 1)}) : deps;
  out.timestamp = timestamp;
  out.commit_msg = commit_msg;
  out.ops = RleVec<Op>(std::move(pieces));
  return out;
}

IdSpan Change::id_span() const {
  return {id.peer,
          {id.counter, saturating_counter_add(id.counter, static_cast<int64_t>(atom_len()))}};
}

std::string debug_string(const Change& change) {
  std::string msg = change.commit_msg ? fmt::format("Some({:?})", *change.commit_msg) : "None";
  return fmt::format(
      "Change {{ id: {}, lamport: {}, deps: {}, timestamp: {}, commit_msg: {}, ops: {} }}",
      to_string(change.id), change.lamport, change.deps.debug_string(), change.timestamp, msg,
      debug_string(change.ops));
}

std::ostream& operator<<(std::ostream& os, const Change& change) {
  return os << debug_string(change);
}

}  // namespace quom
