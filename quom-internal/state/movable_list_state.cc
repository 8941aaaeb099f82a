// The reads, local ops and checks of MovableListState; diff application is in
// movable_list_diff.cc.
#include "quom-internal/state/movable_list_state.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/state/list_diff_chunks.h"

namespace quom {

namespace {

using movable_list::ListItem;

CompactIdLp compact(IdLp id) {
  return CompactIdLp::from(id);
}

}  // namespace

const QuomValue* MovableListState::get(size_t index, bool visible) const {
  if (index >= len()) return nullptr;
  const std::optional<btree::LeafHandle> leaf = inner_.leaf_at(index, visible);
  if (!leaf) return nullptr;
  const auto at = element_on(*leaf);
  return at ? &at->second->value : nullptr;
}

std::optional<size_t> MovableListState::get_index_of_elem(CompactIdLp elem) const {
  const Element* e = inner_.element(elem);
  if (e == nullptr) return std::nullopt;
  const std::optional<btree::LeafHandle> leaf = inner_.item_leaf(e->pos);
  if (!leaf) return std::nullopt;
  return inner_.get_index_of(*leaf, true);
}

std::optional<std::pair<CompactIdLp, const MovableListState::Element*>>
MovableListState::get_elem_at_given_pos(size_t pos) const {
  const std::optional<btree::LeafHandle> leaf = inner_.leaf_at(pos, true);
  if (!leaf) return std::nullopt;
  return element_on(*leaf);
}

std::optional<std::pair<CompactIdLp, const MovableListState::Element*>>
MovableListState::element_on(btree::LeafHandle leaf) const {
  const std::optional<CompactIdLp> by = inner_.items().get(leaf).pointed_by.get();
  if (!by) return std::nullopt;
  const Element* elem = inner_.element(*by);
  if (elem == nullptr) QUOM_PANIC("an alive movable list item has no element");
  return std::make_pair(*by, elem);
}

QuomList MovableListState::get_value_inner() const {
  struct Visitor {
    const movable_list::InnerState& inner;
    QuomList out;
    // Subtrees without an alive item hold nothing to read.
    bool enter(const movable_list::Cache& c) const { return c.user_len > 0; }
    void leaf(btree::LeafHandle, const ListItem& item) {
      const Element* elem = inner.element(item.pointed_by.value());
      if (elem == nullptr) QUOM_PANIC("an alive movable list item has no element");
      out.push_back(elem->value);
    }
  };
  Visitor v{inner_, {}};
  v.out.reserve(len());
  inner_.items().walk(v);
  return std::move(v.out);
}

Result<void, QuomError> MovableListState::apply_diff(InternalDiff diff, const ApplyContext& ctx) {
  apply_diff_and_convert(std::move(diff), ctx);
  return {};
}

Result<void, QuomError> MovableListState::validate_diff(const InternalDiff& diff) const {
  const MovableListInnerDelta* delta = diff.get_if<MovableListInnerDelta>();
  if (delta == nullptr) QUOM_PANIC("a movable list state cannot apply " + debug_string(diff));
  size_t cursor = 0;
  size_t length = include_dead_len();
  for (const auto& item : delta->list.vec()) {
    if (const auto* r = item.as_retain()) {
      cursor += r->retain;
      if (length < cursor) {
        return err(QuomError::DecodeError{fmt::format(
            "movable list diff retains {} items but state only has {}", cursor, length)});
      }
    } else if (const auto* i = item.as_insert()) {
      if (length < cursor) {
        return err(QuomError::DecodeError{
            fmt::format("movable list diff inserts at {} but state only has {}", cursor, length)});
      }
      cursor += i->insert.len();
      length += i->insert.len();
    } else {
      const size_t n = item.as_delete()->delete_len;
      if (length < cursor + n) {
        return err(QuomError::DecodeError{fmt::format(
            "movable list diff deletes {} at {} but state only has {}", n, cursor, length)});
      }
      length -= n;
    }
  }
  for (const auto& [elem, entry] : delta->elements) {
    if ((!entry.pos || !entry.value_id) && inner_.element(elem) == nullptr) {
      return err(internal_error(
          "movable list diff lacks the value or position of an element absent from state"));
    }
  }
  return {};
}

Result<void, QuomError> MovableListState::apply_local_op(const RawOp& raw, const Op&) {
  const auto* list = std::get_if<RawListOp>(&raw.content.variant);
  if (list == nullptr) QUOM_PANIC("a movable list state takes only list ops");
  const IdFull op_id{raw.id.peer, raw.lamport, raw.id.counter};

  if (const auto* insert = std::get_if<RawListOp::Insert>(&list->variant)) {
    const QuomList* values = std::get_if<QuomList>(&insert->content);
    if (values == nullptr) QUOM_PANIC("a movable list state cannot insert text");
    for (size_t k = 0; k < values->size(); ++k) {
      const auto offset = static_cast<uint32_t>(k);
      const IdFull unit{op_id.peer, op_id.lamport + offset,
                        op_id.counter + static_cast<Counter>(offset)};
      inner_.insert_list_item(insert->pos + k, unit);
      inner_.update_value(compact(unit.idlp()), (*values)[k], unit.idlp());
      inner_.update_pos(compact(unit.idlp()), unit.idlp(), false);
    }
    return {};
  }

  if (const auto* del = std::get_if<DeleteSpanWithId>(&list->variant)) {
    const int64_t start = del->span.first_deleted_pos();
    if (start < 0) QUOM_PANIC(fmt::format("a movable list delete starts at {}", start));
    const auto first = static_cast<size_t>(start);
    const size_t end = first + del->span.len();
    if (end > include_dead_len()) {
      QUOM_PANIC(fmt::format("a movable list delete ends at {} but the list has {}", end,
                             include_dead_len()));
    }
    // Dead items in the range go with the alive ones.
    inner_.drain_by_query(first, end, [&](ListItem&& item) {
      if (std::optional<CompactIdLp> by = item.pointed_by.get()) {
        if (!inner_.remove_element(*by)) QUOM_PANIC("a deleted movable list item has no element");
      }
    });
    return {};
  }

  if (const auto* move = std::get_if<RawListOp::Move>(&list->variant)) {
    // The element's old item leaves the sequence, so the element ends at op position `to`.
    const CompactIdLp elem = compact(move->elem_id);
    if (inner_.element(elem) == nullptr) QUOM_PANIC("a local move of an element not in the list");
    const size_t at = move->from < move->to ? size_t{move->to} + 1 : size_t{move->to};
    inner_.insert_list_item(at, op_id);
    inner_.update_pos(elem, op_id.idlp(), true);
    return {};
  }

  if (const auto* set = std::get_if<RawListOp::Set>(&list->variant)) {
    inner_.update_value(compact(set->elem_id), set->value, op_id.idlp());
    return {};
  }
  QUOM_PANIC("a movable list state takes only inserts, deletes, moves and sets");
}

std::optional<Index> MovableListState::get_child_index(const ContainerID& id) const {
  if (std::optional<size_t> pos = inner_.get_child_index(id)) return Index(*pos);
  return std::nullopt;
}

std::vector<ContainerID> MovableListState::get_child_containers() const {
  std::vector<ContainerID> out;
  for (const auto& [child, elem_id] : inner_.child_index()) {
    const Element* elem = inner_.element(elem_id);
    if (elem == nullptr) continue;
    const ContainerID* held = elem->value.get_if<ContainerID>();
    if (held != nullptr && *held == child) out.push_back(child);
  }
  return out;
}

Diff MovableListState::to_diff(const std::weak_ptr<QuomDocInner>& weak) const {
  return converted_inserts(get_value_inner(), upgrade_doc(weak));
}

}  // namespace quom
