// The movable-list undo: scopes over the history, captures, anchor searches and the remap chains.
#include "quom-internal/undo/movable_list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/remap_chain.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/movable_list_iter.h"
#include "quom-internal/undo/movable_list_internal.h"

namespace quom::undo::movable_list {
namespace {

// The element a deleted slot stood for: the moved element when a move made the slot, else the
// element its insert created. None when the history lacks the slot's change or op.
std::optional<CompactIdLp> element_of_slot(const ChangeStore& store, const ID& slot) {
  const std::optional<BlockChangeRef> change = store.get_change(slot);
  if (!change || slot.counter < (*change)->id.counter) return std::nullopt;
  const std::optional<BlockOpRef> op = change->get_op_with_counter(slot.counter);
  if (!op) return std::nullopt;
  if (const InnerListOp* list = op->op().content.as_list()) {
    if (const auto* move = list->get_if<InnerListOp::Move>()) {
      return CompactIdLp::from(move->elem_id);
    }
  }
  const int64_t lamport =
      int64_t{slot.counter} + int64_t{(*change)->lamport} - int64_t{(*change)->id.counter};
  return CompactIdLp(slot.peer, static_cast<Lamport>(lamport));
}

// Adds what the atoms [from, to) of `op` (a movable-list op of `change`) touched to `scope`.
void add_op_to_scope(const ChangeStore& store, const Change& change, const InnerListOp& op,
                     int64_t first_counter, size_t from, size_t to, Scope& scope) {
  if (op.get_if<InnerListOp::Insert>() != nullptr) {
    const int64_t lamport = int64_t{change.lamport} + (first_counter - int64_t{change.id.counter});
    for (size_t k = 0; k < to - from; ++k) {
      scope.ids.insert(CompactIdLp(change.id.peer, static_cast<Lamport>(lamport + int64_t(k))));
    }
  } else if (const auto* move = op.get_if<InnerListOp::Move>()) {
    scope.ids.insert(CompactIdLp::from(move->elem_id));
  } else if (const auto* set = op.get_if<InnerListOp::Set>()) {
    scope.ids.insert(CompactIdLp::from(set->elem_id));
  } else if (const auto* del = op.get_if<DeleteSpanWithId>()) {
    const DeleteSpanWithId cut = del->slice(from, to);
    for (uint64_t k = 0; k < cut.span.len(); ++k) {
      const ID slot{cut.id_start.peer,
                    static_cast<Counter>(int64_t{cut.id_start.counter} + static_cast<int64_t>(k))};
      if (std::optional<CompactIdLp> elem = element_of_slot(store, slot)) {
        scope.ids.insert(*elem);
      } else {
        scope.all = true;
      }
    }
  }
}

// The element at visible index `index`, captured; none past the end or on a dead item.
std::optional<Element> element_at(const MovableListState& list, size_t index) {
  auto at = list.get_elem_at_given_pos(index);
  if (!at) return std::nullopt;
  return capture_element(at->first, *at->second, index);
}

// Whether `id` stands visibly in `list`: its index, when the slot there points back to it.
std::optional<size_t> visible_index(const MovableListState& list, CompactIdLp id) {
  const std::optional<size_t> index = list.get_index_of_elem(id);
  if (!index) return std::nullopt;
  auto at = list.get_elem_at_given_pos(*index);
  if (!at || at->first != id) return std::nullopt;
  return index;
}

}  // namespace

Result<std::vector<ScopeMap>, QuomError> scopes(const QuomDoc& doc, const OpLog& oplog,
                                                const std::vector<Piece>& pieces,
                                                ScopeMap& combined) {
  const ChangeStore& store = oplog.change_store();
  const SharedArena& arena = doc.inner()->arena;
  std::vector<ScopeMap> out;
  out.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    ScopeMap map;
    if (!piece.span.empty()) {
      Result<std::vector<BlockChangeRange>, QuomError> ranges =
          store.iter_blocks_inner(piece.span, /*strict=*/true);
      if (!ranges.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
      const int64_t span_start = piece.span.counter.start;
      const int64_t span_end = piece.span.counter.end;
      for (const BlockChangeRef& ref : ChangeStore::iter_changes(*ranges)) {
        const Change& change = *ref;
        for (const Op& op : change.ops) {
          const int64_t start = std::max<int64_t>(op.counter, span_start);
          const int64_t end = std::min<int64_t>(op.ctr_end(), span_end);
          if (start >= end) continue;
          if (op.container.get_type() != ContainerType::MovableList) continue;
          const std::optional<ContainerID> id = arena.idx_to_id(op.container);
          if (!id)
            return err(QuomError::NotFoundError{"MovableList undo history container is missing"});
          const InnerListOp* list = op.content.as_list();
          if (list == nullptr) continue;
          add_op_to_scope(store, change, *list, start, static_cast<size_t>(start - op.counter),
                          static_cast<size_t>(end - op.counter), map[*id]);
        }
      }
    }
    for (const auto& [id, scope] : map) {
      Scope& all = combined[id];
      all.ids.insert(scope.ids.begin(), scope.ids.end());
      all.all = all.all || scope.all;
    }
    out.push_back(std::move(map));
  }
  return out;
}

Snapshot Snapshot::capture(const QuomDoc& doc, const ContainerID& id) {
  Snapshot snap;
  snap.complete = true;
  auto state = doc.inner()->state->lock();
  snap.reachable = state->get_reachable(id);
  const std::optional<ContainerIdx> idx = doc.inner()->arena.id_to_idx(id);
  if (!idx) return snap;
  const MovableListState& list = list_state_in(*state, *idx);
  snap.elements.reserve(list.len());
  iter_with_last_move_id_and_elem_id(
      list, [&](CompactIdLp elem, IdLp slot, const ::quom::movable_list::Element& e) {
        snap.elements.push_back(Element{e.value, elem, snap.elements.size(), slot, e.value_id});
        snap.ids.insert(elem);
      });
  return snap;
}

Snapshot Snapshot::capture_span(const QuomDoc& doc, const ContainerID& id, const Scope& piece,
                                const Scope& combined, bool with_anchors) {
  if (piece.all || combined.all) return capture(doc, id);
  Snapshot snap;
  snap.ids = piece.ids;
  auto state = doc.inner()->state->lock();
  snap.reachable = state->get_reachable(id);
  const std::optional<ContainerIdx> idx = doc.inner()->arena.id_to_idx(id);
  if (!idx) return snap;
  const MovableListState& list = list_state_in(*state, *idx);
  for (CompactIdLp elem : with_anchors ? combined.ids : piece.ids) {
    const std::optional<size_t> index = visible_index(list, elem);
    if (!index) continue;
    snap.elements.push_back(capture_element(elem, *list.inner().element(elem), *index));
  }
  if (with_anchors) {
    for (const Element& e : snap.elements) {
      if (!piece.ids.contains(e.id)) continue;
      for (int64_t step : {int64_t{-1}, int64_t{1}}) {
        AnchorSearch search;
        search.next = static_cast<int64_t>(e.index) + step;
        search.step = step;
        search.extend(list, combined.ids);
        snap.anchors.push_back(std::move(search));
      }
    }
  }
  std::stable_sort(snap.elements.begin(), snap.elements.end(),
                   [](const Element& a, const Element& b) { return a.index < b.index; });
  return snap;
}

void AnchorSearch::extend(const MovableListState& list, const IdSet& excluded) {
  const int64_t len = static_cast<int64_t>(list.len());
  auto inside = [&](int64_t i) { return i >= 0 && i < len; };
  if (inside(next)) {
    size_t added = 0;
    while (true) {
      const int64_t e = next;
      next = e + step;
      if (std::optional<Element> found = element_at(list, static_cast<size_t>(e))) {
        if (!excluded.contains(found->id)) {
          elements.push_back(std::move(*found));
          ++added;
        }
      }
      if (added >= limit || !inside(next)) break;
    }
  }
  exhausted = !inside(next);
  limit *= 2;
}

bool needs_full_capture(const QuomDoc& doc, const ContainerID& id, const Diff& diff) {
  const std::optional<ContainerIdx> idx = doc.inner()->arena.id_to_idx(id);
  if (!idx) return false;
  const ListDiff* delta = diff.as_list();
  if (delta == nullptr) return false;
  size_t inserted = 0;
  for (const ListDiff::Item& item : *delta) {
    const auto* replace = item.as_replace();
    if (replace == nullptr || replace->del > 0 || replace->value.size() == 0) return false;
    inserted += replace->value.size();
  }
  auto state = doc.inner()->state->lock();
  return inserted == list_state_in(*state, *idx).len();
}

Result<void, QuomError> complete_anchors(const QuomDoc& doc, std::vector<Inverse>& inverses,
                                         const ScopeMap& combined, const ContainerRemap& containers,
                                         const ElementRemap& elements, const Frontiers& latest,
                                         size_t* checkouts) {
  const SharedArena& arena = doc.inner()->arena;
  for (Inverse& inverse : inverses) {
    Snapshot& before = inverse.before;
    for (;;) {
      {
        auto state = doc.inner()->state->lock();
        const std::optional<ContainerIdx> idx =
            arena.id_to_idx(remap(inverse.container, containers));
        if (!idx) {
          // No candidate can ever be found in a list that is not there; further passes would only
          // check out versions for nothing.
          for (AnchorSearch& search : before.anchors) search.done = true;
        } else {
          const MovableListState& list = list_state_in(*state, *idx);
          for (AnchorSearch& search : before.anchors) {
            if (search.done) continue;
            for (const Element& candidate : search.elements) {
              if (visible_index(list, remap_element(candidate.id, elements))) {
                before.elements.push_back(candidate);
                search.done = true;
                break;
              }
            }
            if (!search.done && search.exhausted) search.done = true;
          }
        }
      }
      if (std::all_of(before.anchors.begin(), before.anchors.end(),
                      [](const AnchorSearch& s) { return s.done; })) {
        break;
      }
      QUOM_TRY(doc._checkout_without_emitting(inverse.frontiers, false));
      if (checkouts != nullptr) ++*checkouts;
      {
        auto it = combined.find(inverse.container);
        if (it == combined.end()) QUOM_PANIC("no entry found for key");
        auto state = doc.inner()->state->lock();
        const std::optional<ContainerIdx> idx = arena.id_to_idx(inverse.container);
        if (!idx) {
          for (AnchorSearch& search : before.anchors) search.done = true;
        } else {
          const MovableListState& list = list_state_in(*state, *idx);
          for (AnchorSearch& search : before.anchors) {
            if (!search.done) search.extend(list, it->second.ids);
          }
        }
      }
      QUOM_TRY(doc._checkout_without_emitting(latest, false));
      if (checkouts != nullptr) ++*checkouts;
    }
    std::stable_sort(before.elements.begin(), before.elements.end(),
                     [](const Element& a, const Element& b) { return a.index < b.index; });
    before.elements.erase(
        std::unique(before.elements.begin(), before.elements.end(),
                    [](const Element& a, const Element& b) { return a.id == b.id; }),
        before.elements.end());
    before.anchors.clear();
  }
  return {};
}

ContainerID remap(const ContainerID& id, const ContainerRemap& containers) {
  return follow_remap_chain(containers, id).first;
}

CompactIdLp remap_element(CompactIdLp id, const ElementRemap& elements) {
  return follow_remap_chain(elements, id).first;
}

}  // namespace quom::undo::movable_list
