#include "bench/common/trace_history.h"

#include <algorithm>
#include <utility>

#include "base/panic.h"
#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/utils/utf8.h"

namespace quom::bench {
namespace {

using richtext::FugueSpan;
using richtext::Tracker;

// The real ids of the `len` visible units from `pos`, as runs of consecutive ids.
std::vector<std::pair<ID, size_t>> visible_runs(const Tracker& t, size_t pos, size_t len) {
  std::vector<std::pair<ID, size_t>> runs;
  const auto& tree = t.rope().tree();
  const btree::Cursor at = t.rope().query_prefer_right(pos)->cursor;
  size_t offset = at.offset;
  for (auto it = tree.iter_from(at.leaf); len > 0 && it != tree.end(); ++it, offset = 0) {
    const FugueSpan& s = *it;
    if (!s.status.is_activated()) continue;
    const size_t take = std::min<size_t>(len, s.len() - offset);
    const ID start = s.real_id.value().to_id().inc(static_cast<Counter>(offset));
    if (!runs.empty() && runs.back().first.peer == start.peer &&
        int64_t{runs.back().first.counter} + static_cast<int64_t>(runs.back().second) ==
            start.counter) {
      runs.back().second += take;
    } else {
      runs.emplace_back(start, take);
    }
    len -= take;
  }
  if (len > 0) QUOM_PANIC("a trace deletes past its text");
  return runs;
}

}  // namespace

TraceHistory build_trace_history(const EditTrace& trace) {
  TraceHistory h;
  Tracker tracker;
  std::vector<VersionVector> after(trace.txns.size());
  std::vector<Lamport> lamport_end(trace.txns.size());
  // Per peer, the first counter of each of its changes and the txn that made it.
  std::vector<std::vector<std::pair<Counter, size_t>>> by_peer(trace.agents);
  uint32_t text_index = 0;
  for (size_t i = 0; i < trace.txns.size(); ++i) {
    const TraceTxn& txn = trace.txns[i];
    const PeerID peer = txn.agent + 1;
    VersionVector before;
    Lamport lamport = 0;
    for (const size_t p : txn.parents) {
      before.extend_to_include_vv(after[p]);
      lamport = std::max(lamport, lamport_end[p]);
    }
    tracker._checkout(before, false);
    Change c;
    c.id = ID{peer, before.get(peer)};
    c.lamport = lamport;
    // The heads of the version: each peer's last id, unless another head's change saw it.
    const auto change_of = [&](const ID& id) {
      const auto& list = by_peer[id.peer - 1];
      auto it = std::upper_bound(list.begin(), list.end(), id.counter,
                                 [](Counter x, const auto& e) { return x < e.first; });
      return std::prev(it)->second;
    };
    std::vector<ID> heads;
    for (const auto& [p, counter] : before) heads.push_back(ID{p, counter - 1});
    std::vector<ID> deps;
    for (const ID& head : heads) {
      if (std::none_of(heads.begin(), heads.end(), [&](const ID& g) {
            return g != head && after[change_of(g)].includes_id(head);
          })) {
        deps.push_back(head);
      }
    }
    c.deps = Frontiers(std::move(deps));
    Counter counter = c.id.counter;
    for (const TracePatch& patch : txn.patches) {
      if (patch.del > 0) {
        for (const auto& [target, n] : visible_runs(tracker, patch.pos, patch.del)) {
          const auto len = static_cast<int64_t>(n);
          c.ops.push(
              Op{counter, h.text,
                 DeleteSpanWithId{target, DeleteSpan{static_cast<int64_t>(patch.pos), len}}});
          if (!tracker.delete_range(ID{peer, counter}, target, patch.pos, n, false).ok()) {
            QUOM_PANIC("a trace deletion does not fit its text");
          }
          counter += static_cast<Counter>(n);
        }
      }
      if (patch.insert.empty()) continue;
      const auto n = static_cast<uint32_t>(count_unicode_scalars(patch.insert));
      const uint32_t start = h.bytes.size();
      h.bytes.push(patch.insert);
      c.ops.push(Op{counter, h.text,
                    InnerListOp::InsertText{h.bytes.slice(start, h.bytes.size()), n,
                                            static_cast<uint32_t>(patch.pos)}});
      const IdFull id{peer, lamport + static_cast<Lamport>(counter - c.id.counter), counter};
      if (!tracker
               ._insert_inner(patch.pos, richtext::RichtextChunk::text(text_index, text_index + n),
                              id, true)
               .ok()) {
        QUOM_PANIC("a trace insertion does not fit its text");
      }
      text_index += n;
      counter += static_cast<Counter>(n);
    }
    after[i] = before;
    lamport_end[i] = lamport + static_cast<Lamport>(counter - c.id.counter);
    if (counter == c.id.counter) continue;  // a txn without edits makes no change
    after[i].set(peer, counter);
    by_peer[peer - 1].emplace_back(c.id.counter, i);
    h.end.extend_to_include_vv(after[i]);
    h.before.push_back(std::move(before));
    h.changes.push_back(std::move(c));
  }
  return h;
}

}  // namespace quom::bench
