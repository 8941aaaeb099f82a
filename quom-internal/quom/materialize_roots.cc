#include "quom-internal/quom/materialize_roots.h"

#include <map>
#include <unordered_set>
#include <utility>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {

// A root whose name does not make it a mergeable child.
bool is_plain_root_id(const ContainerID& id) {
  return id.is_root() && !id.is_mergeable();
}

// The names the arena takes for roots: not empty, no "/", no NUL.
bool is_valid_root_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Whether the movable-list diff names an element by id alone that `list` (none: the state has no
// such container) does not hold.
bool names_unknown_element(const MovableListInnerDelta& diff, const MovableListState* list) {
  for (const auto& [elem, change] : diff.elements) {
    if (change.value_id && change.pos) continue;
    if (list == nullptr || list->inner().element(elem) == nullptr) return true;
  }
  return false;
}

}  // namespace

void materialize_touched_roots(DocState& state, const DiffCalculator& calc,
                               const SharedArena& arena) {
  calc.for_each_touched_container([&](ContainerIdx idx) {
    // A resident container exists already: every import of a text it edits ends here.
    if (state.store.inner().resident(idx) != nullptr) return;
    const std::optional<ContainerID> id = arena.idx_to_id(idx);
    if (!id || !is_plain_root_id(*id)) return;
    if (!state.store.contains_id(*id)) state.store.ensure_container(*id);
  });
}

std::optional<IsolatedBatch> isolated_scalar_root_batch(const OpLog& oplog,
                                                        const std::vector<Change>& changes) {
  if (changes.empty() || !oplog.dag().shallow_root_vv().empty()) return std::nullopt;
  const VersionVector& known = oplog.dag().vv();
  const SharedArena& arena = oplog.arena();
  // Per peer of the batch: one past the last op seen so far.
  std::map<PeerID, int64_t> ends;
  std::set<InternalString> roots;
  for (const Change& change : changes) {
    const PeerID peer = change.id.peer;
    if (known.get(peer) != 0) return std::nullopt;
    const auto end = ends.try_emplace(peer, 0).first;
    if (int64_t{change.id.counter} != end->second) return std::nullopt;
    end->second = change.ctr_end();
    for (const Op& op : change.ops) {
      const std::optional<ContainerID> id = arena.idx_to_id(op.container);
      if (!id || !is_plain_root_id(*id) || id->container_type() != ContainerType::Map) {
        return std::nullopt;
      }
      const InternalString& name = id->as_root()->name;
      // Received bytes name roots unchecked, so a bad name is refused here rather than trusted.
      if (!is_valid_root_name(name.str())) return std::nullopt;
      const MapSet* set = op.content.as_map();
      if (set == nullptr) return std::nullopt;
      if (set->value) {
        if (set->value->is<ContainerID>()) return std::nullopt;
        if (parse_mergeable_marker(*id, set->key.str(), *set->value)) return std::nullopt;
      }
      roots.insert(name);
    }
  }
  for (const Change& change : changes) {
    for (const ID& dep : change.deps) {
      auto end = ends.find(dep.peer);
      if (end == ends.end() || int64_t{dep.counter} >= end->second) return std::nullopt;
    }
  }
  if (oplog.change_store().old_history_may_touch_root_names(roots)) return std::nullopt;
  IsolatedBatch batch;
  for (const auto& [peer, end] : ends) batch.vv.set(peer, static_cast<Counter>(end));
  batch.roots = std::move(roots);
  return batch;
}

Result<std::vector<InternalContainerDiff>, QuomError> recalc_in_checkout_mode_if_needed(
    DocState& state, const OpLog& oplog, const VersionVector& from_vv,
    const Frontiers& from_frontiers, std::vector<InternalContainerDiff> diffs) {
  bool recalc = false;
  for (const InternalContainerDiff& record : diffs) {
    const InternalDiff* internal = record.diff.as_internal();
    const MovableListInnerDelta* moves =
        internal == nullptr ? nullptr : internal->get_if<MovableListInnerDelta>();
    if (moves == nullptr) continue;
    const MovableListState* list = nullptr;
    if (State* held = state.store.get_container(record.idx)) {
      list = held->as<MovableListState>();
      if (list == nullptr) {
        QUOM_PANIC(
            "internal error: entered unreachable code: movable list diff for a non movable list "
            "container");
      }
    }
    if (names_unknown_element(*moves, list)) {
      recalc = true;
      break;
    }
  }
  if (!recalc) return diffs;
  diffs.clear();
  DiffCalculator calc = DiffCalculator::kept();
  DiffCalcResult result = QUOM_TRY(calc.try_calc_diff_internal(
      oplog, from_vv, from_frontiers, oplog.dag().vv(), oplog.dag().frontiers(), nullptr));
  return std::move(result.diffs);
}

Result<std::vector<ContainerID>, QuomError> pending_root_containers_to_materialize(
    const OpLog& oplog, const std::vector<Change>& changes) {
  const AppDag& dag = oplog.dag();
  const SharedArena& arena = oplog.arena();
  std::vector<ContainerID> out;
  std::unordered_set<ContainerIdx> listed;
  for (const Change& change : changes) {
    if (int64_t{dag.vv().get(change.id.peer)} >= change.ctr_end()) continue;
    if (dag.is_before_shallow_root(change.deps)) continue;
    const std::optional<Lamport> lamport =
        QUOM_TRY(dag.try_get_change_lamport_from_deps(change.deps));
    if (lamport || change.ops.empty()) continue;
    for (const Op& op : change.ops) {
      const std::optional<ContainerID> id = arena.idx_to_id(op.container);
      if (!id) QUOM_PANIC("decoded op container should be registered");
      if (is_plain_root_id(*id) && listed.insert(op.container).second) out.push_back(*id);
    }
  }
  return out;
}

}  // namespace quom
