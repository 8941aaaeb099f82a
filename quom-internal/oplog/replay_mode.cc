#include "quom-internal/oplog/replay_mode.h"

#include <algorithm>
#include <atomic>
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

std::atomic<bool> shortcuts_on{true};

using Spans = boost::container::flat_map<PeerID, CounterSpan>;

// Adds the containers of the operations of `c` inside `span` to `out`; false at the first one
// in `stop` (when given).
bool add_change_containers(const Change& c, const CounterSpan& span, ContainerIdxSet& out,
                           const ContainerIdxSet* stop) {
  const Counter from = std::max(span.start, c.id.counter);
  auto op = std::partition_point(c.ops.begin(), c.ops.end(),
                                 [from](const Op& o) { return o.ctr_end() <= from; });
  std::optional<ContainerIdx> prev;
  for (; op != c.ops.end() && op->counter < span.end; ++op) {
    if (prev == op->container) continue;
    if (stop != nullptr && stop->contains(op->container)) return false;
    out.insert(op->container);
    prev = op->container;
  }
  return true;
}

// Adds the containers of the operations inside `spans` to `out`; stops at the first one in
// `stop` (when given) and then answers false. Reads change by change, so that a stop reads no
// further; a change the store does not hand out by id sends the rest of the span through
// iter_changes, which reports the store's error.
Result<bool, QuomError> add_containers(const ChangeLookup& changes, const Spans& spans,
                                       ContainerIdxSet& out, const ContainerIdxSet* stop) {
  for (const auto& [peer, span] : spans) {
    Counter at = span.start;
    while (at < span.end) {
      std::optional<BlockChangeRef> c = changes.get_change(ID{peer, at});
      if (!c || (*c)->ctr_end() <= at) break;
      if (!add_change_containers(**c, span, out, stop)) return false;
      at = static_cast<Counter>(std::min<int64_t>((*c)->ctr_end(), span.end));
    }
    if (at >= span.end) continue;
    const CounterSpan rest{at, span.end};
    std::vector<BlockChangeRef> list = QUOM_TRY(changes.iter_changes(IdSpan{peer, rest}));
    for (const BlockChangeRef& c : list) {
      if (!add_change_containers(*c, rest, out, stop)) return false;
    }
  }
  return true;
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

  // The added changes first: they are few when a peer's edits arrive one by one, and the scan of
  // `from`'s branch, often long, ends at the first container they share.
  ContainerIdxSet touched_by_to;
  QUOM_TRY(add_containers(changes, added, touched_by_to, nullptr));
  ContainerIdxSet touched_by_from;
  if (!QUOM_TRY(
          add_containers(changes, base.diff(from_vv).right, touched_by_from, &touched_by_to))) {
    return Out();
  }
  return Out(std::move(touched_by_from));
}

// A `to` that only extends `from` inside one peer's node of the graph, as a peer's next edit
// does: Linear from `from`, the meet search's answer for one node, without the branch scan. A
// node chains its operations one after the other, so no added change enters the history inside
// `from` and the scan would find no branch point. None when the shape differs.
Result<std::optional<ReplayMode>, QuomError> try_same_node_extension(const AppDag& dag,
                                                                     const Frontiers& from,
                                                                     const Frontiers& to) {
  using Out = std::optional<ReplayMode>;
  const std::optional<ID> f = from.as_single();
  const std::optional<ID> t = to.as_single();
  if (!f || !t || f->peer != t->peer || f->counter >= t->counter) return Out();
  const std::optional<AppDagNode> nf = QUOM_TRY(dag.try_get(*f));
  if (!nf || !(*nf)->contains_counter(t->counter)) return Out();
  return Out(ReplayMode{from, DiffMode::kLinear, std::nullopt});
}

}  // namespace

bool replay_shortcuts_enabled() {
  return shortcuts_on.load(std::memory_order_relaxed);
}

void set_replay_shortcuts_for_test(bool enabled) {
  shortcuts_on.store(enabled, std::memory_order_relaxed);
}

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
    if (replay_shortcuts_enabled()) {
      if (std::optional<ReplayMode> linear = QUOM_TRY(try_same_node_extension(dag, from, to))) {
        return std::move(*linear);
      }
    }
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
