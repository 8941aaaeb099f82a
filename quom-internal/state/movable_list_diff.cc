// MovableListState::apply_diff_and_convert: an internal movable-list diff applied in three passes.
//
//   1 deletions   the deleted ranges of the old sequence go; the elements standing on them are
//                 remembered (moved-out record) in case pass 3 places them again
//   2 insertions  the new items go in, all dead
//   3 elements    each element entry sets the value and stands the element on its new item
//
// Each pass adds its pieces to the event in visible positions of the state as it is when the
// piece is made, composed onto the event so far.
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "base/panic.h"
#include "quom-delta/delta_rope_builder.h"
#include "quom-internal/state/list_diff_chunks.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {

namespace {

using movable_list::EventPos;
using movable_list::InnerState;
using movable_list::ListItem;
using Builder = delta::DeltaRopeBuilder<ListDiffChunk, delta::ListDeltaMeta>;

class Event {
 public:
  explicit Event(std::shared_ptr<QuomDocInner> doc) : doc_(std::move(doc)) {}

  void del(size_t at, size_t n) {
    if (n == 0) return;
    Builder b;
    b.retain(at).del(n);
    add(std::move(b));
  }
  void insert(size_t at, const QuomValue& v, bool from_move) {
    Builder b;
    b.retain(at).insert(chunk(v), delta::ListDeltaMeta{from_move});
    add(std::move(b));
  }
  void replace(size_t at, const QuomValue& v) {
    Builder b;
    b.retain(at).insert(chunk(v)).del(1);
    add(std::move(b));
  }
  ListDiff take() && { return std::move(event_); }

 private:
  ListDiffChunk chunk(const QuomValue& v) const {
    return ListDiffChunk{ValueOrHandler::from_value(v, doc_)};
  }
  void add(Builder b) { event_.compose(std::move(b).build()); }

  std::shared_ptr<QuomDocInner> doc_;
  ListDiff event_;
};

// The visible position of the item at op position `pos`; the user length at the end.
size_t visible_at(const InnerState& s, size_t pos) {
  if (pos == s.include_dead_len()) return s.user_len();
  const std::optional<btree::LeafHandle> leaf = s.leaf_at(pos, false);
  if (!leaf) {
    QUOM_PANIC(
        fmt::format("movable list op position {} is past the end {}", pos, s.include_dead_len()));
  }
  return s.get_index_of(*leaf, true);
}

// Whether the moved-out record held `elem` with value `v`; the record forgets it.
bool take_same(boost::unordered_flat_map<CompactIdLp, QuomValue, std::hash<CompactIdLp>>& moved_out,
               CompactIdLp elem, const QuomValue& v) {
  auto it = moved_out.find(elem);
  if (it == moved_out.end()) return false;
  const bool same = it->second == v;
  moved_out.erase(it);
  return same;
}

}  // namespace

Diff MovableListState::apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx) {
  MovableListInnerDelta* delta = diff.get_if<MovableListInnerDelta>();
  if (delta == nullptr) QUOM_PANIC("a movable list state cannot apply " + debug_string(diff));
  const bool import = ctx.mode == DiffMode::kImport;
  // Outside checkouts an entry may leave out what did not change; pass 1 fills it in from the
  // element it deletes, so that pass 3 can place that element again.
  const bool complete = ctx.mode != DiffMode::kCheckout && !delta->elements.empty();
  boost::unordered_flat_map<CompactIdLp, QuomValue, std::hash<CompactIdLp>> moved_out;
  Event event(upgrade_doc(ctx.doc));

  size_t cursor = 0;
  for (const auto& item : delta->list.vec()) {
    if (const auto* r = item.as_retain()) {
      cursor += r->retain;
      continue;
    }
    const auto* d = item.as_delete();
    if (d == nullptr) continue;
    const size_t start = visible_at(inner_, cursor);
    const size_t end = visible_at(inner_, cursor + d->delete_len);
    event.del(start, end - start);
    size_t alive = 0;
    inner_.drain_by_query(cursor, cursor + d->delete_len, [&](ListItem&& dead) {
      const std::optional<CompactIdLp> by = dead.pointed_by.get();
      if (!by) return;
      ++alive;
      const Element* elem = inner_.element(*by);
      if (elem == nullptr) QUOM_PANIC("a deleted movable list item has no element");
      moved_out.insert_or_assign(*by, elem->value);
      if (complete) {
        if (auto entry = delta->elements.find(*by); entry != delta->elements.end()) {
          ElementDelta& e = entry->second;
          if (!e.value_id) {
            e.value = elem->value;
            e.value_id = elem->value_id;
            e.value_updated = false;
          }
          if (!e.pos) e.pos = elem->pos;
        }
      }
      inner_.remove_element(*by);
    });
    QUOM_CHECK(alive == end - start);
  }

  cursor = 0;
  for (const auto& item : delta->list.vec()) {
    if (const auto* r = item.as_retain()) {
      cursor += r->retain;
    } else if (const auto* ins = item.as_insert()) {
      for (const IdFull& id : ins->insert.ids) inner_.insert_list_item(cursor++, id);
    }
  }

  // Ascending element ids, so that equal diffs give equal events.
  std::vector<std::pair<CompactIdLp, const ElementDelta*>> entries;
  entries.reserve(delta->elements.size());
  for (const auto& [id, entry] : delta->elements) entries.emplace_back(id, &entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [id, entry_ptr] : entries) {
    const ElementDelta& entry = *entry_ptr;
    const Element* elem = inner_.element(id);
    if (elem == nullptr) {
      // New to this state, or its item went in pass 1.
      if (!entry.pos || !entry.value_id) {
        QUOM_PANIC("a movable list diff places an element it gives no position or value");
      }
      inner_.update_value(id, entry.value, *entry.value_id);
      const EventPos at =
          inner_.convert_update_to_event_pos(inner_.update_pos(id, *entry.pos, false));
      if (at.insert) {
        const bool same = take_same(moved_out, id, entry.value);
        event.insert(*at.insert, entry.value, same || (at.del && !entry.value_updated));
      }
      if (at.del) event.del(*at.del, 1);
      if (!at.became_visible) inner_.remove_element(id);
      continue;
    }

    if (entry.value_id && (!import || *entry.value_id > elem->value_id)) {
      if (!(entry.value == elem->value)) {
        moved_out.erase(id);
        inner_.update_value(id, entry.value, *entry.value_id);
        if (std::optional<size_t> i = get_index_of_elem(id)) event.replace(*i, entry.value);
      } else if (*entry.value_id != elem->value_id) {
        inner_.update_value(id, entry.value, *entry.value_id);
      }
      elem = inner_.element(id);
    }

    if (entry.pos && *entry.pos != elem->pos && (!import || *entry.pos > elem->pos)) {
      const EventPos at =
          inner_.convert_update_to_event_pos(inner_.update_pos(id, *entry.pos, false));
      if (at.insert) {
        const QuomValue v = inner_.element(id)->value;
        const bool same = take_same(moved_out, id, v);
        event.insert(*at.insert, v, same || (at.del && !entry.value_updated));
      }
      if (at.del) event.del(*at.del, 1);
      if (!at.became_visible) inner_.remove_element(id);
    }
  }

  for (const auto& [id, value] : moved_out) inner_.remove_element(id);
  return std::move(event).take();
}

}  // namespace quom
