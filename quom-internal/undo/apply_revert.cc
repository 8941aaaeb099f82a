#include "quom-internal/undo/apply_revert.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/undo/precheck.h"

namespace quom::undo {

std::atomic<uint64_t> NEXT_SCOPE_ID{0};

ApplySeams& apply_seams() {
  static ApplySeams seams;
  return seams;
}

uint64_t begin_apply_diff_scope_with_txn(const QuomDoc&, Transaction& txn) {
  if (txn.rollback_scope) QUOM_PANIC("undo must own its rollback scope");
  const uint64_t id = NEXT_SCOPE_ID.fetch_add(1, std::memory_order_relaxed);
  txn.rollback_scope =
      RollbackScope{{}, id, current_thread_mark(), txn.next_counter, txn.next_lamport, false};
  return id;
}

void open_undo_journal(DocState& state, uint64_t scope_id) {
  state.store.take_created_empty();
  state.store.record_created_empty();
  state.undo_journal_owner = scope_id;
}

namespace {

Result<void, QuomError> run_apply_native(const movable_list::Plan& plan,
                                         const MovableListHandler& list, Transaction& txn,
                                         ContainerRemap& containers,
                                         movable_list::ElementRemap& elements) {
  if (apply_seams().apply_native) {
    return apply_seams().apply_native(plan, list, txn, containers, elements);
  }
  return plan.apply_native(list, txn, containers, elements);
}

Result<void, QuomError> run_apply(const movable_list::Plan& plan, const MovableListHandler& list,
                                  const ContainerRemap& containers,
                                  movable_list::ElementRemap& elements) {
  if (apply_seams().apply) return apply_seams().apply(plan, list, containers, elements);
  return plan.apply(list, containers, elements);
}

}  // namespace

Result<void, QuomError> apply_native_undo_plans(bool precheck_refused, TxnSlotGuard& slot,
                                                const QuomDoc& doc,
                                                std::optional<uint64_t>& scope_id, DiffBatch& batch,
                                                movable_list::PlanMap& plans,
                                                ContainerRemap& containers,
                                                movable_list::ElementRemap& elements) {
  if (precheck_refused) return {};
  Transaction txn = QUOM_TRY(doc.txn_with_origin(""));
  slot->reset();
  slot->emplace(std::move(txn));
  if (apply_seams().after_install) apply_seams().after_install(*slot);
  if (!slot->has_value()) {
    return err(QuomError::TransactionError{"undo transaction is missing"});
  }
  Transaction& open = **slot;
  const uint64_t id = begin_apply_diff_scope_with_txn(doc, open);
  open_undo_journal(*doc.inner()->state->lock(), id);
  scope_id = id;

  std::vector<ContainerID> native;
  for (const ContainerID& c : batch.order) {
    auto plan = plans.find(c);
    if (plan != plans.end() && plan->second.native() != nullptr) native.push_back(c);
  }
  if (apply_seams().after_native_selection) apply_seams().after_native_selection(plans);

  for (const ContainerID& c : native) {
    auto found = plans.find(c);
    if (found == plans.end()) continue;
    movable_list::Plan plan = std::move(found->second);
    plans.erase(found);
    const ContainerID resolved = resolve_container_remap(c, containers).id;
    std::optional<Handler> handler = doc.get_handler(resolved);
    const MovableListHandler* list = handler ? handler->get_if<MovableListHandler>() : nullptr;
    if (list == nullptr || list->attached() == nullptr) {
      return err(QuomError::NotFoundError{"MovableList undo container disappeared"});
    }
    if (plan.native() == nullptr) {
      return err(QuomError::TransactionError{"expected native MovableList undo plan"});
    }
    QUOM_TRY(run_apply_native(plan, *list, open, containers, elements));
    batch.diffs.erase(c);
  }
  std::erase_if(batch.order, [&](const ContainerID& c) { return !batch.diffs.contains(c); });
  return {};
}

Result<void, QuomError> apply_undo_diff(DiffBatch batch, bool precheck_refused, const QuomDoc& doc,
                                        ContainerRemap& containers, movable_list::PlanMap& plans,
                                        movable_list::ElementRemap& elements) {
  if (precheck_refused) return {};
  if (doc.is_readonly_detached()) return err(QuomError::EditWhenDetached{});
  QUOM_TRY(check_apply_diff_creates_no_unknown_container(doc, batch, containers, plans));

  std::optional<QuomError> kept;
  std::vector<ContainerID> missing;
  std::unordered_set<ContainerID> reattached;
  const SharedArena& arena = doc.inner()->arena;
  for (const ContainerID& c : batch.order) {
    auto entry = batch.diffs.find(c);
    if (entry == batch.diffs.end()) {
      QUOM_PANIC("called `Option::unwrap()` on a `None` value");
    }
    Diff diff = std::move(entry->second);
    batch.diffs.erase(entry);

    const auto [id, remapped] = resolve_container_remap(c, containers);
    if (id.is_normal() && !arena.id_to_idx(id)) {
      auto state = doc.inner()->state->lock();
      if (!state->does_container_exist(id)) {
        missing.push_back(id);
        continue;
      }
      state->store.ensure_container(id);
    }
    bool skip = false;
    {
      auto state = doc.inner()->state->lock();
      if (!remapped) {
        skip = !state->get_reachable(id);
      } else if (std::optional<ContainerIdx> idx = arena.id_to_idx(id)) {
        skip = state->is_deleted(*idx);
      }
    }
    if (skip) continue;

    std::optional<Handler> handler = doc.get_handler(id);
    if (!handler) return err(QuomError::ContainersNotFound{std::vector<ContainerID>{id}});

    Result<void, QuomError> applied;
    auto plan = plans.find(c);
    if (plan == plans.end()) {
      applied = handler::apply_diff(*handler, std::move(diff), containers, reattached);
    } else if (plan->second.native() != nullptr) {
      plans.erase(plan);
      applied = err(
          QuomError::TransactionError{"MovableList identity undo requires the transaction guard"});
    } else {
      movable_list::Plan diff_plan = std::move(plan->second);
      plans.erase(plan);
      const MovableListHandler* list = handler->get_if<MovableListHandler>();
      if (list == nullptr) QUOM_PANIC("internal error: entered unreachable code");
      std::unordered_set<ContainerID> own_reattached;
      applied = handler::apply_diff(*handler, std::move(diff), containers, own_reattached);
      if (applied.ok()) applied = run_apply(diff_plan, *list, containers, elements);
    }
    if (!applied.ok()) kept = std::move(applied).error();
  }
  if (!missing.empty()) return err(QuomError::ContainersNotFound{std::move(missing)});
  if (kept) return err(std::move(*kept));
  return {};
}

}  // namespace quom::undo
