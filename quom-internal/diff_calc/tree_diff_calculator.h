// TreeDiffCalculator: the diff of one movable tree container between two versions, as the items
// (TreeDeltaItem) that the tree state applies. Concurrent moves are settled by replaying a
// version's tree ops in Lamport order (ties by peer): a move that would put a node under itself
// or one of its descendants, or that names a node that does not exist at that point, has no
// effect. In Linear and ImportGreaterUpdates mode the calculator only lists the applied ops as
// items and lets the state check them; otherwise (Crdt) it moves the container's
// TreeCacheForDiff, kept in the op log's history cache, from the start version to the target and
// reports every change of a node's visible parent on the way.
//
//   TreeDiffCalculator calc(tree_idx);
//   calc.start_tracking(oplog, base_vv, DiffMode::kCheckout);        // Crdt
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(tree_idx, oplog, info, on_child));
//
// The cache outlives the calculator: it stays at the last diff's target version, so the next
// diff only retreats and forwards the moves between the two versions.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "quom-internal/delta/tree_delta.h"
#include "quom-internal/diff_calc/calculator_trait.h"

namespace quom {

class AppDag;

struct TreeDiffCalculatorMode {
  // The diff comes from the history cache; applied ops are ignored.
  struct Crdt {};
  // The items of the applied ops, in application order.
  struct Linear {
    std::vector<TreeDeltaItem> items;
  };
  // The same, sorted by (Lamport, peer) of their op before they are returned.
  struct ImportGreaterUpdates {
    std::vector<TreeDeltaItem> items;
  };
  // Crdt, Linear, ImportGreaterUpdates, in this order.
  using Variant = std::variant<Crdt, Linear, ImportGreaterUpdates>;
};

class TreeDiffCalculator {
 public:
  explicit TreeDiffCalculator(ContainerIdx container) : container_(container) {}

  // Checkout and Import give Crdt; Linear and ImportGreaterUpdates give their mode with an empty
  // list (a list held before is dropped).
  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  // Outside Crdt, appends the item of the tree op: Create or Move with the parent and position
  // it gives, or Delete under Deleted without position; with the op's id. REQUIRES: a tree op
  // (stops the process otherwise). Never fails.
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  // Linear: the recorded items as they are, mode Linear. ImportGreaterUpdates: sorted by the
  // Lamport time, then peer, of each item's op id, mode ImportGreaterUpdates. Crdt: the items of
  // `diff`, mode Checkout, reporting the meta map of every created node to `on_child`. The
  // recorded list is handed over. Fails as `diff` does.
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  // Drops the recorded list and returns to Crdt.
  void finish_this_round() { mode_ = TreeDiffCalculatorMode::Crdt{}; }

  // The items that turn the tree at info.from_vv into the tree at info.to_vv: those of the moves
  // taken back (newest first), then those of the moves applied (oldest first). Fails, with the
  // container's cache left as it was, when the causal graph cannot load the Lamport times of
  // the versions' ops or the shallow root's version.
  Result<std::vector<TreeDeltaItem>, QuomError> diff(const OpLog& oplog,
                                                     const DiffCalcVersionInfo& info) const;

  // The largest Lamport time at which an op of the frontiers' changes starts: per id, the start
  // of the last op of the change holding it. 4294967295 for empty frontiers and for an id whose
  // change the store does not give.
  static Lamport get_max_lamport_by_frontiers(const Frontiers& frontiers, const OpLog& oplog);

  const TreeDiffCalculatorMode::Variant& mode() const { return mode_; }

 private:
  TreeDiffCalculatorMode::Variant mode_ = TreeDiffCalculatorMode::Crdt{};
  ContainerIdx container_;
};

static_assert(DiffCalculatorTrait<TreeDiffCalculator>);

// The least Lamport time of the ops in which the two versions differ (of each peer's first op
// that one holds and the other lacks); none when they are equal. The graph's loading errors are
// returned; an op the graph does not hold stops the process.
Result<std::optional<Lamport>, QuomError> min_lamport_of_version_diff(const VersionVector& a,
                                                                      const VersionVector& b,
                                                                      const AppDag& dag);

}  // namespace quom
