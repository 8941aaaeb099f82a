#include "quom-internal/oplog/replay_mode.h"

#include <algorithm>
#include <compare>
#include <vector>

#include "quom-internal/dag/find_common_ancestor.h"

namespace quom {

std::ostream& operator<<(std::ostream& os, const ReplayMode& m) {
  os << "ReplayMode(" << MeetAndMode{m.meet, m.mode} << ", containers: ";
  if (!m.containers) return os << "None)";
  os << "{";
  const char* sep = "";
  for (ContainerIdx c : *m.containers) {
    os << sep << c;
    sep = ", ";
  }
  return os << "})";
}

namespace oplog {
namespace {

using Spans = boost::container::flat_map<PeerID, CounterSpan>;

// Adds the containers of the operations inside `spans` to `out`.
Result<void, QuomError> add_containers(const ChangeLookup& changes, const Spans& spans,
                                       ContainerIdxSet& out) {
  for (const auto& [peer, span] : spans) {
    std::vector<BlockChangeRef> list = QUOM_TRY(changes.iter_changes(IdSpan{peer, span}));
    for (const BlockChangeRef& c : list) {
      const Counter from = std::max(span.start, c->id.counter);
      auto op = std::partition_point(c->ops.begin(), c->ops.end(),
                                     [from](const Op& o) { return o.ctr_end() <= from; });
      std::optional<ContainerIdx> prev;
      for (; op != c->ops.end() && op->counter < span.end; ++op) {
        if (prev == op->container) continue;
        out.insert(op->container);
        prev = op->container;
      }
    }
  }
  return {};
}

// Where change c, overlapping span, enters the history before it.
Frontiers entry_of(const Change& c, const CounterSpan& span) {
  if (span.start > c.id.counter) return Frontiers(ID{c.id.peer, span.start - 1});
  Frontiers entry = c.deps;
  if (c.id.counter > 0) entry.push(ID{c.id.peer, c.id.counter - 1});
  return entry;
}

// The containers of `from`'s concurrent branch when `to` only adds branches that fork inside
// `from` and touch other containers; none when the fast path does not apply.
Result<std::optional<ContainerIdxSet>, QuomError> try_disjoint_branches(
    const AppDag& dag, const ChangeLookup& changes, const VersionVector& from_vv,
    const Frontiers& from, const VersionVector& to_vv) {
  using Out = std::optional<ContainerIdxSet>;
  const Spans added = from_vv.diff(to_vv).right;
  std::vector<VersionVector> branch_points;
  for (const auto& [peer, span] : added) {
    std::vector<BlockChangeRef> list = QUOM_TRY(changes.iter_changes(IdSpan{peer, span}));
    for (const BlockChangeRef& c : list) {
      const Frontiers entry = entry_of(*c, span);
      if (entry == from) continue;
      if (!std::all_of(entry.begin(), entry.end(), [&](const ID& id) {
            return id.counter >= 0 && from_vv.get(id.peer) > id.counter;
          })) {
        continue;
      }
      std::optional<VersionVector> v = QUOM_TRY(dag.try_frontiers_to_vv(entry));
      if (!v) return Out();
      // A new change that starts from a version strictly inside `from`.
      if (*v < from_vv) branch_points.push_back(std::move(*v));
    }
  }
  if (branch_points.empty()) return Out();

  VersionVector base = from_vv;
  for (const VersionVector& v : branch_points) base = base.intersection(v);
  if (base < dag.shallow_root_vv().to_vv()) return Out();

  ContainerIdxSet touched_by_from;
  QUOM_TRY(add_containers(changes, base.diff(from_vv).right, touched_by_from));
  if (touched_by_from.empty()) return Out(std::move(touched_by_from));
  ContainerIdxSet touched_by_to;
  QUOM_TRY(add_containers(changes, added, touched_by_to));
  for (ContainerIdx c : touched_by_to) {
    if (touched_by_from.contains(c)) return Out();
  }
  return Out(std::move(touched_by_from));
}

}  // namespace

Result<ReplayMode, QuomError> decide_replay_mode(const AppDag& dag, const ChangeLookup& changes,
                                                 const VersionVector& from_vv,
                                                 const Frontiers& from, const VersionVector& to_vv,
                                                 const Frontiers& to) {
  const std::partial_ordering order = to_vv.partial_cmp(from_vv);
  const bool ahead_or_concurrent =
      order == std::partial_ordering::greater || order == std::partial_ordering::unordered;
  // The fast path replays forward from `from` only, so it can add the other branches but never
  // take back what `from` holds beyond `to`: a concurrent target goes through the meet search.
  if (order == std::partial_ordering::greater) {
    std::optional<ContainerIdxSet> containers =
        QUOM_TRY(try_disjoint_branches(dag, changes, from_vv, from, to_vv));
    if (containers) {
      return ReplayMode{from, DiffMode::kImportGreaterUpdates, std::move(containers)};
    }
  }
  Result<MeetAndMode, QuomError> found = dag::try_find_meet_and_mode(dag, from, to);
  if (!found.ok()) return err(std::move(found).error());
  ReplayMode out{std::move(found.value().meet), found.value().mode, std::nullopt};
  if (out.mode == DiffMode::kCheckout && ahead_or_concurrent) out.mode = DiffMode::kImport;
  return out;
}

}  // namespace oplog
}  // namespace quom
