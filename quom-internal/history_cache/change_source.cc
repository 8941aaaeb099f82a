#include "quom-internal/history_cache/change_source.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace quom {

std::optional<ID> idlp_to_id(const HistoryChangeSource& source, const IdLp& id) {
  std::optional<StoredChange> found = source.get_change_by_lamport_lte(id.peer, id.lamport);
  if (!found) return std::nullopt;
  return (*found)->id_at_lamport(id.lamport);
}

const Op* op_with_counter(const Change& change, Counter counter) {
  const RleVec<Op>& ops = change.ops;
  auto it = std::upper_bound(ops.begin(), ops.end(), counter,
                             [](Counter c, const Op& op) { return c < op.counter; });
  if (it == ops.begin()) return nullptr;
  --it;
  return counter < it->ctr_end() ? &*it : nullptr;
}

StoredOp fetch_stored_op(const HistoryChangeSource& source, const ID& id) {
  std::optional<StoredChange> change = source.get_change(id);
  const Op* op = change ? op_with_counter(**change, id.counter) : nullptr;
  if (op == nullptr) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  return StoredOp{std::move(*change), op};
}

struct MemChangeHistory::Inner {
  SharedArena arena;
  // Per peer, in counter (and so lamport) order.
  std::map<PeerID, std::vector<StoredChange>> changes;
  size_t visits = 0;
};

MemChangeHistory::MemChangeHistory() : inner_(std::make_shared<Inner>()) {}

void MemChangeHistory::insert(Change change) {
  auto& list = inner_->changes[change.id.peer];
  if (!list.empty()) {
    QUOM_CHECK(list.back()->ctr_end() == change.id.counter);
    QUOM_CHECK(list.back()->lamport < change.lamport);
  }
  list.push_back(std::make_shared<const Change>(std::move(change)));
}

size_t MemChangeHistory::visits() const {
  return inner_->visits;
}

const SharedArena& MemChangeHistory::arena() const {
  return inner_->arena;
}

HistoryChangeSource MemChangeHistory::source() const {
  std::shared_ptr<Inner> inner = inner_;
  HistoryChangeSource source;
  source.arena = inner->arena;
  source.visit_all_changes = [inner](const ChangeVisitor& visit) {
    ++inner->visits;
    for (const auto& [peer, list] : inner->changes) {
      for (const auto& change : list) visit(*change);
    }
  };
  source.get_change = [inner](const ID& id) -> std::optional<StoredChange> {
    auto peer = inner->changes.find(id.peer);
    if (peer == inner->changes.end()) return std::nullopt;
    const auto& list = peer->second;
    auto it = std::upper_bound(list.begin(), list.end(), id.counter,
                               [](Counter c, const auto& ch) { return c < ch->id.counter; });
    if (it == list.begin()) return std::nullopt;
    --it;
    if (id.counter >= (*it)->ctr_end()) return std::nullopt;
    return *it;
  };
  source.get_change_by_lamport_lte = [inner](PeerID peer,
                                             Lamport lamport) -> std::optional<StoredChange> {
    auto found = inner->changes.find(peer);
    if (found == inner->changes.end()) return std::nullopt;
    const auto& list = found->second;
    auto it = std::upper_bound(list.begin(), list.end(), lamport,
                               [](Lamport l, const auto& ch) { return l < ch->lamport; });
    if (it == list.begin()) return std::nullopt;
    return *std::prev(it);
  };
  return source;
}

}  // namespace quom
