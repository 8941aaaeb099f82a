// Movable-list revert plans: building them from the inverse records, applying them through the
// handle, and aligning identities after a diff.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/movable_list_iter.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/undo/movable_list_internal.h"

namespace quom::undo::movable_list {
namespace {

QuomError disappeared() {
  return QuomError::NotFoundError{"MovableList undo element or anchor disappeared"};
}

// The element standing at a visible index now; none past the end.
std::optional<CompactIdLp> element_at_index(const BasicHandler& list, size_t index) {
  auto state = list.doc.inner()->state->lock();
  auto at = list_state_in(*state, list.idx).get_elem_at_given_pos(index);
  if (!at) return std::nullopt;
  return at->first;
}

Result<size_t, QuomError> index_of(const MovableListHandler& list, CompactIdLp id,
                                   const ElementRemap& elements) {
  std::optional<size_t> index = QUOM_TRY(find_element(list, id, elements));
  if (!index) return err(disappeared());
  return *index;
}

// A new empty container of `old`'s kind, standing in for it.
Result<Handler, QuomError> fresh_of_kind(const ContainerID& old) {
  return Handler::new_unattached(old.container_type());
}

struct Group {
  ContainerID container;
  std::vector<const Inverse*> records;  // latest piece first
};

}  // namespace

Result<std::optional<size_t>, QuomError> find_element(const MovableListHandler& list,
                                                      CompactIdLp id,
                                                      const ElementRemap& elements) {
  const BasicHandler* a = list.attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});
  const CompactIdLp r = remap_element(id, elements);
  auto state = a->doc.inner()->state->lock();
  const MovableListState& s = list_state_in(*state, a->idx);
  const std::optional<size_t> index = s.get_index_of_elem(r);
  if (!index) return std::optional<size_t>();
  auto at = s.get_elem_at_given_pos(*index);
  if (!at || at->first != r) return std::optional<size_t>();
  return index;
}

Result<void, QuomError> Plan::apply_native(const MovableListHandler& list, Transaction& txn,
                                           ContainerRemap& containers,
                                           ElementRemap& elements) const {
  const Native* plan = native();
  if (plan == nullptr) QUOM_PANIC("a movable list plan of the diff kind applied natively");
  const BasicHandler* a = list.attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});
  for (const Edit& edit : plan->edits) {
    if (const auto* del = edit.get_if<Edit::Delete>()) {
      const size_t at = QUOM_TRY(index_of(list, del->id, elements));
      QUOM_TRY(list.delete_with_txn(txn, at, 1));
    } else if (const auto* place = edit.get_if<Edit::Place>()) {
      size_t target = 0;
      if (place->left) {
        target = QUOM_TRY(index_of(list, *place->left, elements)) + 1;
      } else if (place->right) {
        target = QUOM_TRY(index_of(list, *place->right, elements));
      }
      if (!place->value) {
        const size_t from = QUOM_TRY(index_of(list, place->id, elements));
        QUOM_TRY(list.move_with_txn(txn, from, from < target ? target - 1 : target));
        continue;
      }
      if (QUOM_TRY(find_element(list, place->id, elements))) {
        return err(QuomError::TransactionError{"MovableList undo element already restored"});
      }
      if (const ContainerID* old = place->value->get_if<ContainerID>()) {
        const ContainerID resolved = remap(*old, containers);
        const Handler child = QUOM_TRY(fresh_of_kind(resolved));
        const Handler created = QUOM_TRY(list.insert_container_with_txn(txn, target, child));
        containers.insert_or_assign(resolved, created.id());
      } else {
        QUOM_TRY(list.insert_with_txn(txn, target, *place->value));
      }
      const std::optional<CompactIdLp> now = element_at_index(*a, target);
      if (!now) return err(disappeared());
      elements.insert_or_assign(remap_element(place->id, elements), *now);
    } else if (const auto* set = edit.get_if<Edit::Set>()) {
      const size_t at = QUOM_TRY(index_of(list, set->id, elements));
      const ContainerID* old = set->value.get_if<ContainerID>();
      if (old == nullptr) {
        QUOM_TRY(list.set_with_txn(txn, at, set->value));
        continue;
      }
      const ContainerID resolved = remap(*old, containers);
      if (list.get(at) == QuomValue(resolved)) continue;
      const CompactIdLp elem = remap_element(set->id, elements);
      const Handler child = QUOM_TRY(fresh_of_kind(resolved));
      const Handler created = QUOM_TRY(
          handler::insert_child_with_txn(txn, a, "with_state", child, [&](const ContainerID& id) {
            return txn.apply_local_op(a->idx,
                                      RawListOp(RawListOp::Set{elem.to_idlp(), QuomValue(id)}),
                                      EventHint::SetList{at, QuomValue(id)}, a->doc);
          }));
      containers.insert_or_assign(resolved, created.id());
    }
  }
  return {};
}

Result<void, QuomError> Plan::apply(const MovableListHandler& list,
                                    const ContainerRemap& containers,
                                    ElementRemap& elements) const {
  const Diff* plan = diff();
  if (plan == nullptr) QUOM_PANIC("a movable list plan of the native kind applied as a diff");
  const BasicHandler* a = list.attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});
  std::vector<std::pair<CompactIdLp, QuomValue>> now;
  {
    auto state = a->doc.inner()->state->lock();
    iter_with_last_move_id_and_elem_id(
        list_state_in(*state, a->idx),
        [&](CompactIdLp id, IdLp, const ::quom::movable_list::Element& e) {
          now.emplace_back(id, e.value);
        });
  }
  if (now.size() != plan->elements.size()) return {};
  for (size_t i = 0; i < now.size(); ++i) {
    if (remap_value(plan->elements[i].value, containers) != now[i].second) return {};
  }
  for (size_t i = 0; i < now.size(); ++i) {
    const CompactIdLp end = remap_element(plan->elements[i].id, elements);
    if (end != now[i].first) elements.insert_or_assign(end, now[i].first);
  }
  return {};
}

PlanMap prepare(const QuomDoc& doc, DiffBatch& batch, std::vector<Inverse> inverses,
                SnapshotMap snapshots, const ContainerRemap& containers,
                const ElementRemap& elements) {
  // 1. One group per container, its records from the latest piece to the earliest.
  std::vector<Group> groups;
  std::unordered_map<ContainerID, size_t> group_of;
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
    auto [at, fresh] = group_of.try_emplace(it->container, groups.size());
    if (fresh) groups.push_back(Group{it->container, {}});
    groups[at->second].records.push_back(&*it);
  }

  PlanMap plans;
  // 2. Lists a piece left empty: replay the earlier pieces on the complete capture.
  for (auto& [container, entry] : snapshots) {
    auto& [piece, snapshot] = entry;
    std::vector<Element> start = std::move(snapshot.elements);
    for (Element& e : start) {
      e.id = remap_element(e.id, elements);
      e.value = remap_value(e.value, containers);
    }
    Model model = Model::create(std::move(start));
    if (auto g = group_of.find(container); g != group_of.end()) {
      for (const Inverse* record : groups[g->second].records) {
        if (record->piece >= piece) continue;
        std::vector<Edit> edits;
        NativePreflight preflight;
        model.undo(*record, elements, containers, edits, preflight);
      }
    }
    plans.insert_or_assign(container, Plan(Plan::Diff{model.elements()}));
  }

  // 3. Native plans over the current state of each list.
  for (const Group& group : groups) {
    const ContainerID resolved = remap(group.container, containers);
    bool complete = false;
    bool reachable = true;
    Scope scope;
    for (const Inverse* record : group.records) {
      for (const Snapshot* snap : {&record->before, &record->after}) {
        complete = complete || snap->complete;
        reachable = reachable && snap->reachable;
        for (const Element& e : snap->elements) scope.ids.insert(remap_element(e.id, elements));
      }
    }
    Snapshot current = complete ? Snapshot::capture(doc, resolved)
                                : Snapshot::capture_span(doc, resolved, scope, scope, false);
    if (!current.reachable || !reachable) continue;
    if (resolved != group.container) {
      std::unordered_set<CompactIdLp> present;
      for (const Element& e : current.elements) present.insert(e.id);
      bool lost = false;
      for (const Inverse* record : group.records) {
        for (const Element& e : record->after.elements) {
          if (!elements.contains(e.id) && !present.contains(e.id)) lost = true;
        }
      }
      if (lost) continue;
    }
    Model model = Model::create(std::move(current.elements));
    std::vector<Edit> edits;
    NativePreflight preflight;
    for (const Inverse* record : group.records) {
      model.undo(*record, elements, containers, edits, preflight);
    }

    // The pre-check must see every child container that the plan brings back.
    std::vector<ValueOrHandler> children;
    children.reserve(preflight.created.size());
    for (const ContainerID& child : preflight.created) children.emplace_back(QuomValue(child));
    ListDiff inserts;
    for (auto& chunk : delta::ListDeltaValue<ValueOrHandler>::from_many(children)) {
      inserts.push(ListDiff::Item::replace(std::move(chunk), {}, 0));
    }
    if (!batch.diffs.contains(group.container)) batch.order.push_back(group.container);
    batch.diffs.insert_or_assign(group.container, Diff(std::move(inserts)));

    plans.insert_or_assign(group.container,
                           Plan(Plan::Native{std::move(edits), std::move(preflight)}));
  }
  return plans;
}

}  // namespace quom::undo::movable_list
