// The revert executor: reverts one undo or redo item, a contiguous span of the document's own
// operations, as new local operations of the document's open transaction. The inverse of each
// piece of the span (a stretch inside one causal-graph node) is computed by moving the state to
// historical versions and back without events while the state records; it is carried over the
// later pieces and the item's remote batch, pre-checked, and applied.
//
//   std::optional<DiffBatch> forward;
//   auto token = undo::undo_internal_with(doc, {peer, {3, 7}}, containers, remote,
//                                         [&](const DiffBatch& inverse) { rebase(inverse); },
//                                         forward, elements);
//   token.value().reset();   // commits the revert with origin "undo"
//
// The executor holds the document's exclusive transaction gate for the whole call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/quom/commit_when_drop.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/version/frontiers.h"

namespace quom {
class AppDag;
}

namespace quom::undo {

using UndoCallback = std::function<void(const DiffBatch&)>;

// The two application steps and the closing of the rollback scope, reached through this table
// so that tests can make them fail; by default apply_native_undo_plans, apply_undo_diff and
// finish_undo_rollback (apply_revert.h, rollback.h).
struct RevertApplication {
  std::function<Result<void, QuomError>(
      bool precheck_refused, TxnSlotGuard& slot, const QuomDoc& doc,
      std::optional<uint64_t>& scope_id, DiffBatch& batch, movable_list::PlanMap& plans,
      ContainerRemap& containers, movable_list::ElementRemap& elements)>
      apply_native;
  std::function<Result<void, QuomError>(DiffBatch batch, bool precheck_refused, const QuomDoc& doc,
                                        ContainerRemap& containers, movable_list::PlanMap& plans,
                                        movable_list::ElementRemap& elements)>
      apply_diff;
  std::function<void(const QuomDoc& doc, uint64_t scope_id, bool ok)> finish;
};
RevertApplication& revert_application();
RevertApplication default_revert_application();

// Test seams; empty functions leave the ordinary behaviour.
struct ExecutorSeams {
  // In place of each checkout back to the latest version: an error returned stands for the
  // checkout's failure.
  std::function<std::optional<QuomError>()> return_to_latest;
  // After the pre-check passed: an error returned stands for its refusal.
  std::function<std::optional<QuomError>(const DiffBatch&)> precheck;
};
ExecutorSeams& executor_seams();

// Checkouts made by reverts of the whole process (for the benchmark).
size_t revert_checkouts();

// The span's last id: (peer, end - 1) for a forward span, (peer, start) for a reversed one.
ID span_last_id(const IdSpan& span);
// The span, reversed or not, as the ascending range it covers.
CounterSpan covered_counters(const IdSpan& span);

// Splits the covered range along the causal graph: each piece lies inside one node; its deps
// are the node's deps when it starts at the node's first counter, else (peer, first - 1). A
// lookup error or a missing node stops the process.
std::vector<movable_list::Piece> split_into_pieces(const AppDag& dag, const IdSpan& span);

// What the diffs of one revert collect for the movable-list model.
struct RevertWork {
  const std::vector<movable_list::Piece>* pieces = nullptr;
  const std::vector<movable_list::ScopeMap>* scopes = nullptr;
  const movable_list::ScopeMap* combined = nullptr;
  std::vector<movable_list::Inverse> inverses;
  movable_list::SnapshotMap snapshots;
};

// The diff that takes the state from `from` to `to`; the state is left at `to`. With `work`,
// the inverse of one of its pieces also captures the touched movable lists. A failed checkout
// stops the process. REQUIRES: the caller holds the transaction slot with no transaction open.
DiffBatch undo_diff_between(const QuomDoc& doc, const Frontiers& from, const Frontiers& to,
                            RevertWork* work = nullptr);

// Parses every stored block of the history strictly, once per document (a block that parsed
// once parses again). Errors: DecodeError "cannot parse change block ...".
// REQUIRES: the caller holds the transaction slot.
Result<void, QuomError> check_history_parses(const QuomDoc& doc);

// Reverts the span. On success the callback gets the last piece's combined inverse and the
// result commits the revert when dropped; on a pre-check refusal `forward` holds the span's
// forward diff and nothing is applied. Errors: EditWhenDetached; UndoInvalidIdSpan {last id};
// the history check's; movable_list::scopes'; the checkouts back to the latest version (then
// nothing is renewed); the pre-check's; the application's (rolled back, tables restored).
Result<std::unique_ptr<CommitWhenDrop>, QuomError> undo_internal_with(
    const QuomDoc& doc, const IdSpan& span, ContainerRemap& containers, const DiffBatch& remote,
    const UndoCallback& callback, std::optional<DiffBatch>& forward,
    movable_list::ElementRemap& elements);

}  // namespace quom::undo
