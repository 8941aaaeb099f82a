#include "quom-internal/oplog/replay_base.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/dag/critical_version.h"
#include "quom-internal/oplog/replay_mode.h"

namespace quom::oplog {
namespace {

// The lowered intersection's heads and whether they reproduce it; none when the critical
// version must serve instead.
Result<std::optional<ReplayBase>, QuomError> try_lowered_intersection(const AppDag& dag,
                                                                      const ChangeLookup& changes,
                                                                      const VersionVector& from_vv,
                                                                      const VersionVector& to_vv,
                                                                      const VersionVector& merged) {
  using Out = std::optional<ReplayBase>;
  VersionVector common = from_vv.intersection(to_vv);
  if (common == VersionVector()) return Out(ReplayBase{});

  // Every change between common and the union must start at or above common; lower common
  // below each one that does not, and look again at what that lowering uncovered.
  //
  // A change of peer p that starts above common[p] is never below common: its own entry for p
  // is past common's. Each span starts at or above common[p] (common only goes down), so in a
  // complete history only the change holding the span's first counter is read. A shallow one
  // reads every change, as a dependency on trimmed history stops the lowering.
  const bool complete = !dag.is_shallow() && replay_shortcuts_enabled();
  std::vector<IdSpan> work;
  for (const auto& [peer, span] : common.diff(merged).right) work.push_back(IdSpan{peer, span});
  while (!work.empty()) {
    const IdSpan span = work.back();
    work.pop_back();
    if (span.counter.start >= span.counter.end) continue;
    std::vector<BlockChangeRef> list;
    std::optional<BlockChangeRef> first;
    if (complete) first = changes.get_change(ID{span.peer, span.counter.start});
    if (first) {
      list.push_back(std::move(*first));
    } else {
      list = QUOM_TRY(changes.iter_changes(span));
    }
    for (const BlockChangeRef& c : list) {
      if (complete && c->id.counter > common.get(c->id.peer)) break;
      std::optional<VersionVector> before = QUOM_TRY(dag.try_frontiers_to_vv(c->deps));
      if (!before) return Out();
      const PeerID peer = c->id.peer;
      const Counter k = std::max(c->id.counter, common.get(peer));
      if (k >= 1 && before->get(peer) < k) before->set(peer, k);
      if (!(*before < common)) continue;
      const VersionVector old = std::exchange(common, common.intersection(*before));
      for (const auto& [p, counter] : old) {
        const Counter now = common.get(p);
        if (counter > now) work.push_back(IdSpan{p, CounterSpan{now, counter}});
      }
    }
  }
  if (common == VersionVector()) return Out(ReplayBase{});

  Frontiers heads = QUOM_TRY(dag.try_vv_to_frontiers(common));
  std::optional<VersionVector> shallow_root =
      QUOM_TRY(dag.try_frontiers_to_vv(dag.shallow_root_frontiers()));
  if (!shallow_root) QUOM_PANIC("the shallow root frontiers should be in the dag");
  if (common < *shallow_root) return Out();
  std::optional<VersionVector> again = QUOM_TRY(dag.try_frontiers_to_vv(heads));
  if (!again || *again != common) return Out();
  return Out(ReplayBase{std::move(heads), std::move(common), true});
}

}  // namespace

VersionVector merged_vv(const VersionVector& from_vv, const VersionVector& to_vv) {
  VersionVector merged = from_vv;
  merged.extend_to_include_vv(to_vv);
  return merged;
}

Result<ReplayBase, QuomError> try_replay_base(const AppDag& dag, const ChangeLookup& changes,
                                              const VersionVector& from_vv, const Frontiers& from,
                                              const VersionVector& to_vv, const Frontiers& to,
                                              const std::optional<Frontiers>& meet,
                                              const VersionVector& merged) {
  ReplayBase base;
  if (meet) {
    base.frontiers = *meet;
  } else if (std::optional<ReplayBase> lowered =
                 QUOM_TRY(try_lowered_intersection(dag, changes, from_vv, to_vv, merged))) {
    base = std::move(*lowered);
  } else {
    std::optional<Frontiers> critical =
        QUOM_TRY(dag::latest_single_head_critical_version(from, to, dag));
    base.frontiers = critical.value_or(Frontiers());
  }

  if (meet && *meet == from) {
    // A base at `from` (a peer's next edit): its vector is at hand.
    base.vv = from_vv;
  } else {
    std::optional<VersionVector> vv = QUOM_TRY(dag.try_frontiers_to_vv(base.frontiers));
    if (!vv) QUOM_PANIC("the replay base should be in the dag");
    base.vv = std::move(*vv);
  }
  if (base.vv == VersionVector()) base.critical = true;

  // Never replay from below the start of a shallow history.
  const VersionVector shallow_root = dag.shallow_root_vv().to_vv();
  if (base.vv < shallow_root) {
    base.frontiers = dag.shallow_root_frontiers();
    std::optional<VersionVector> root_vv = QUOM_TRY(dag.try_frontiers_to_vv(base.frontiers));
    base.vv = root_vv ? std::move(*root_vv) : shallow_root;
    base.critical = false;
  }
  return base;
}

}  // namespace quom::oplog
