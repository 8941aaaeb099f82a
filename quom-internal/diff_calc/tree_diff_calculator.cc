#include "quom-internal/diff_calc/tree_diff_calculator.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-internal/history_cache/tree_parent_to_children_cache.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

constexpr Lamport kAnyLamport = std::numeric_limits<Lamport>::max();

bool is_unexist(const TreeParentId& p) {
  return std::holds_alternative<TreeParentId::Unexist>(p.variant);
}

// The item that lists one applied op, as the state applies it with its own checks.
TreeDeltaItem item_of_op(const TreeOp& op, const IdFull& id) {
  TreeInternalDiff action =
      std::visit(Overloaded{
                     [](const TreeOp::Create& c) -> TreeInternalDiff {
                       return TreeInternalDiff::Create{tree_parent_of_op(c.parent), c.position};
                     },
                     [](const TreeOp::Move& m) -> TreeInternalDiff {
                       return TreeInternalDiff::Move{tree_parent_of_op(m.parent), m.position};
                     },
                     [](const TreeOp::Delete&) -> TreeInternalDiff {
                       return TreeInternalDiff::Delete{TreeParentId::Deleted{}, std::nullopt};
                     },
                 },
                 op.variant);
  return TreeDeltaItem{op.target(), std::move(action), id};
}

FractionalIndex required_position(std::optional<FractionalIndex> position) {
  if (!position) QUOM_PANIC("a tree create or move item needs a position");
  return std::move(*position);
}

// The item for a node that left a parent inside (`was_deleted`) or outside a deleted subtree
// for `now`: the state's view of the node changes from deleted to alive (Create), alive to
// deleted (Delete), within deleted subtrees (MoveInDelete) or between alive places (Move).
TreeInternalDiff action_for(bool was_deleted, bool now_deleted, const TreeParentId& parent,
                            std::optional<FractionalIndex> position) {
  if (was_deleted) {
    if (now_deleted) return TreeInternalDiff::MoveInDelete{parent, std::move(position)};
    return TreeInternalDiff::Create{parent, required_position(std::move(position))};
  }
  if (now_deleted) return TreeInternalDiff::Delete{parent, std::move(position)};
  return TreeInternalDiff::Move{parent, required_position(std::move(position))};
}

bool is_create(const TreeDeltaItem& item) {
  return std::holds_alternative<TreeInternalDiff::Create>(item.action.variant);
}

// The diff's children cache, built at its first use from the diff cache as it stands then.
// Until then every change it would have recorded is in the diff cache already, so it files
// each node exactly where an early build kept current would; most diffs recreate no subtree
// and never pay for the walk over every node.
class LazyChildren {
 public:
  explicit LazyChildren(const TreeCacheForDiff& cache) : cache_(cache) {}
  void record_change(TreeID target, const TreeParentId& old_parent,
                     const TreeParentId& new_parent) {
    if (built_) built_->record_change(target, old_parent, new_parent);
  }
  const TreeParentToChildrenCache& get() {
    if (!built_) built_.emplace(cache_);
    return *built_;
  }

 private:
  const TreeCacheForDiff& cache_;
  std::optional<TreeParentToChildrenCache> built_;
};

// The tree container's entry of the history cache, building the cache's tree part first when
// it is missing. A tree container that takes part in a diff has ops, so it has an entry.
HistoryCacheForImporting& import_entry(ContainerHistoryCache& history, ContainerIdx container) {
  const bool created = history.ensure_import();
  history.init_cache_by_visit_all_change_slow(false, created);
  auto it = history.import()->find(container);
  if (it == history.import()->end()) {
    QUOM_PANIC("the history cache should hold an entry for the tree container");
  }
  return it->second;
}

}  // namespace

Result<std::optional<Lamport>, QuomError> min_lamport_of_version_diff(const VersionVector& a,
                                                                      const VersionVector& b,
                                                                      const AppDag& dag) {
  const VersionVectorDiff diff = a.diff(b);
  std::optional<Lamport> out;
  for (const auto* side : {&diff.left, &diff.right}) {
    for (const auto& [peer, span] : *side) {
      // A peer's ops are timed in counter order: its first extra op is its earliest.
      const ID first{peer, std::max(span.start, Counter{0})};
      const std::optional<Lamport> lamport = QUOM_TRY(dag.try_get_lamport(first));
      if (!lamport)
        QUOM_PANIC("op " + to_string(first) + " of a tree diff version is not in the DAG");
      out = out ? std::min(*out, *lamport) : *lamport;
    }
  }
  return out;
}

Lamport TreeDiffCalculator::get_max_lamport_by_frontiers(const Frontiers& frontiers,
                                                         const OpLog& oplog) {
  if (frontiers.empty()) return kAnyLamport;
  Lamport out = 0;
  for (const ID& id : frontiers) {
    const std::optional<BlockChangeRef> change = oplog.change_store().get_change(id);
    if (!change) return kAnyLamport;
    const Change& c = **change;
    const Counter last = c.ops.empty() ? c.id.counter : c.ops.back().counter;
    out =
        std::max(out, static_cast<Lamport>(c.lamport + static_cast<Lamport>(last - c.id.counter)));
  }
  return out;
}

void TreeDiffCalculator::start_tracking(const OpLog&, const VersionVector&, DiffMode mode) {
  switch (mode) {
    case DiffMode::kLinear:
      mode_ = TreeDiffCalculatorMode::Linear{};
      return;
    case DiffMode::kImportGreaterUpdates:
      mode_ = TreeDiffCalculatorMode::ImportGreaterUpdates{};
      return;
    case DiffMode::kCheckout:
    case DiffMode::kImport:
      break;
  }
  mode_ = TreeDiffCalculatorMode::Crdt{};
}

Result<void, QuomError> TreeDiffCalculator::apply_change(const OpLog&, const RichOp& op,
                                                         const VersionVector*) {
  const TreeOp* tree = op.raw_op().content.as_tree();
  if (tree == nullptr) QUOM_PANIC("a tree diff calculator takes only tree ops");
  std::vector<TreeDeltaItem>* items = std::visit(
      Overloaded{
          [](TreeDiffCalculatorMode::Crdt&) -> std::vector<TreeDeltaItem>* { return nullptr; },
          [](auto& recorded) { return &recorded.items; },
      },
      mode_);
  if (items == nullptr) return {};
  const auto start = static_cast<Counter>(op.start());
  const IdFull id{op.peer(), op.lamport() + static_cast<Lamport>(start),
                  op.raw_op().counter + start};
  items->push_back(item_of_op(*tree, id));
  return {};
}

Result<CalcDiffOutput, QuomError> TreeDiffCalculator::calculate_diff(
    ContainerIdx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child) {
  if (auto* linear = std::get_if<TreeDiffCalculatorMode::Linear>(&mode_)) {
    return CalcDiffOutput{TreeDelta{std::exchange(linear->items, {})}, DiffMode::kLinear};
  }
  if (auto* greater = std::get_if<TreeDiffCalculatorMode::ImportGreaterUpdates>(&mode_)) {
    std::vector<TreeDeltaItem> items = std::exchange(greater->items, {});
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return a.last_effective_move_op_id.idlp() < b.last_effective_move_op_id.idlp();
    });
    return CalcDiffOutput{TreeDelta{std::move(items)}, DiffMode::kImportGreaterUpdates};
  }
  std::vector<TreeDeltaItem> items = QUOM_TRY(diff(oplog, info));
  for (const TreeDeltaItem& item : items) {
    if (is_create(item)) on_child(ContainerID::new_normal(item.target.id(), ContainerType::Map));
  }
  return CalcDiffOutput{TreeDelta{std::move(items)}, DiffMode::kCheckout};
}

Result<std::vector<TreeDeltaItem>, QuomError> TreeDiffCalculator::diff(
    const OpLog& oplog, const DiffCalcVersionInfo& info) const {
  const AppDag& dag = oplog.dag();
  // Every bound comes first, so that an error of the graph leaves the cache as it was.
  const std::optional<Lamport> min_lamport =
      QUOM_TRY(min_lamport_of_version_diff(info.from_vv, info.to_vv, dag));
  const Lamport from_max = get_max_lamport_by_frontiers(info.from_frontiers, oplog);
  const Lamport to_max = get_max_lamport_by_frontiers(info.to_frontiers, oplog);

  // Check the cache out to the start version.
  {
    auto history = oplog.history_cache().lock();
    HistoryCacheForImporting& entry = import_entry(*history, container_);
    auto cache = entry.tree_diff_cache.lock();
    std::optional<VersionVector> shallow_root_vv;
    if (!cache->seeded() && dag.is_shallow()) {
      shallow_root_vv = QUOM_TRY(dag.try_frontiers_to_vv(dag.shallow_root_frontiers()));
      if (!shallow_root_vv) QUOM_PANIC("the shallow root version must be in the DAG");
    }
    const std::optional<Lamport> to_start = QUOM_TRY(min_lamport_of_version_diff(
        shallow_root_vv ? *shallow_root_vv : cache->vv(), info.from_vv, dag));
    // Nothing fails from here on.
    if (!cache->seeded()) cache->seed(std::move(shallow_root_vv));
    cache->checkout(entry.tree, info.from_vv, to_start, from_max);
  }

  auto history = oplog.history_cache().lock();
  HistoryCacheForImporting& entry = import_entry(*history, container_);
  auto cache = entry.tree_diff_cache.lock();
  // Nothing else moves the cache while the caller holds the op log.
  if (cache->vv() != info.from_vv) QUOM_PANIC("the tree diff cache should stand at from_vv");
  if (!min_lamport) {
    cache->set_vv(info.to_vv);
    return std::vector<TreeDeltaItem>();
  }
  const Lamport m = *min_lamport;
  LazyChildren children(*cache);
  std::vector<TreeDeltaItem> items;

  cache->retreat(entry.tree, m, [&](const MoveLamportAndID& taken) {
    if (!taken.effective) return;
    const TreeID target = taken.op->target();
    ParentWithId now = cache->get_parent_with_id(target);
    const TreeParentId old = parent_given_by(*taken.op);
    if (taken.id.id() == target.id() && !is_unexist(now.parent)) {
      QUOM_PANIC("old_parent = " + debug_string(now.parent) + " instead");
    }
    children.record_change(target, old, now.parent);
    if (is_unexist(now.parent)) {
      items.push_back(TreeDeltaItem{target, TreeInternalDiff::UnCreate{}, kNoEffectiveMoveId});
      return;
    }
    const bool now_deleted = cache->is_parent_deleted(now.parent);
    items.push_back(TreeDeltaItem{
        target,
        action_for(cache->is_parent_deleted(old), now_deleted, now.parent, std::move(now.position)),
        now.id});
    if (is_create(items.back())) cache->push_children_creation(target, children.get(), items);
  });

  TreeCacheForDiff::for_each_op_to_forward(
      entry.tree, info.to_vv, m, std::max(to_max, m), [&](MoveLamportAndID move) {
        const TreeID target = move.op->target();
        const IdFull id = move.id;
        const TreeParentId old = cache->parent_of(target);
        const TreeParentId now = parent_given_by(*move.op);
        std::optional<FractionalIndex> position = position_given_by(*move.op);
        if (!cache->apply(std::move(move))) return;
        children.record_change(target, old, now);
        const bool was_deleted = is_unexist(old) || cache->is_parent_deleted(old);
        items.push_back(TreeDeltaItem{
            target,
            action_for(was_deleted, cache->is_parent_deleted(now), now, std::move(position)), id});
        if (is_create(items.back())) cache->push_children_creation(target, children.get(), items);
      });

  cache->set_vv(info.to_vv);
  return items;
}

}  // namespace quom
