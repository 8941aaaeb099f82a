// Where typed text goes among the style anchors at its position.
//
// An anchor is passable when typed text may be placed after it: an End anchor whose op lacks
// expand-after (the text stays outside the range), a Start anchor whose op has expand-before and
// a value that is neither null nor false (the text enters the range). The text goes right before
// the first anchor at its position that is not passable, or after all of them.
#include "base/panic.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext {
namespace {

// Descends to the leaf holding unit `pos` - 1, summing the lengths passed on the way (the leaf's
// start in every unit).
// At the leaf the offset counts the characters up to and including the one holding that unit
// (1 at an anchor, which only the Entity unit can reach).
class LastUnitQuery {
 public:
  LastUnitQuery(PosType unit, size_t pos) : unit_(unit), left_(pos - 1) {}

  btree::ChildPick pick_child(std::span<const PosCache> caches) {
    const btree::ChildPick pick = btree::pick_by_prefix<btree::Tie::kRight>(
        caches, left_, [this](const PosCache& c) { return c.get(unit_); });
    for (size_t i = 0; i < pick.index; ++i) RichtextTreeTrait::add_cache(start_, caches[i]);
    return pick;
  }

  btree::LeafPick pick_offset(const RichtextStateChunk& e) const {
    const TextChunk* t = e.as_text();
    if (t == nullptr) return {1, unit_ == PosType::kEntity};
    switch (unit_) {
      case PosType::kBytes:
        return {t->utf8_offset_to_unicode(left_).index + 1, true};
      case PosType::kUtf16:
        return {t->utf16_offset_to_unicode(left_).index + 1, true};
      default:
        return {left_ + 1, left_ < static_cast<size_t>(t->unicode_len())};
    }
  }

  const PosCache& leaf_start() const { return start_; }

 private:
  PosType unit_;
  size_t left_;
  PosCache start_;
};

}  // namespace

bool RichtextState::passable(const StyleAnchor& anchor) {
  const StyleOp& op = *anchor.style;
  if (anchor.anchor_type == AnchorType::kEnd) return !op.info.expand_after();
  if (!op.info.expand_before() || op.value.is_null()) return false;
  const bool* flag = op.value.get_if<bool>();
  return flag == nullptr || *flag;
}

// The fast path may answer from the cached leaf only where no anchor can be involved.
bool RichtextState::cached_insert_is_clear(RopePos at) const {
  const TextChunk* text = tree_.get(at.leaf).as_text();
  if (text == nullptr) return false;
  const auto len = static_cast<size_t>(text->unicode_len());
  if (at.offset > 0 && at.offset < len) return true;
  if (at.offset == 0) {
    const std::optional<btree::LeafHandle> prev = tree_.prev_leaf(at.leaf);
    return !prev || tree_.get(*prev).is_text();
  }
  const std::optional<btree::LeafHandle> next = tree_.next_leaf(at.leaf);
  if (!next) return true;
  const StyleAnchor* anchor = tree_.get(*next).as_anchor();
  return anchor == nullptr || !passable(*anchor);
}

TextInsertPos RichtextState::get_entity_index_for_text_insert(size_t pos, PosType unit) {
  if (tree_.empty()) return {};
  if (const std::optional<RopePos> at = try_get_cache_or_clean(pos, unit)) {
    const bool unstyled = !style_ranges_ || !style_ranges_->has_style();
    if (unstyled || cached_insert_is_clear(*at)) {
      return {static_cast<size_t>(cached_cursor_->start.entity_len) + at->offset, at};
    }
  }
  PosCache start;
  TextInsertPos placed = place_text_insert(pos, unit, start);
  set_cache(placed.pos->leaf, start);
  return placed;
}

TextInsertPos RichtextState::place_text_insert(size_t pos, PosType unit, PosCache& start) {
  btree::LeafHandle leaf;
  size_t entity = 0;
  start = {};
  if (pos == 0) {
    leaf = *tree_.first_leaf();
    if (tree_.get(leaf).is_text() || unit == PosType::kEntity) return {0, RopePos{leaf, 0}};
  } else {
    LastUnitQuery query(unit, pos);
    const btree::QueryResult at = *tree_.query(query);
    if (!at.found) QUOM_PANIC("text insert position beyond the end of the text");
    start = query.leaf_start();
    entity = static_cast<size_t>(start.entity_len) + at.cursor.offset;
    const RichtextStateChunk& elem = tree_.get(at.cursor.leaf);
    if (elem.is_text() && at.cursor.offset < elem.entity_len()) return {entity, at.cursor};
    const std::optional<btree::LeafHandle> next = tree_.next_leaf(at.cursor.leaf);
    if (!next) return {entity, RopePos{at.cursor.leaf, elem.entity_len()}};
    RichtextTreeTrait::add_cache(start, RichtextTreeTrait::leaf_cache(elem));
    if (tree_.get(*next).is_text()) return {entity, RopePos{*next, 0}};
    leaf = *next;
  }
  // An anchor run starts at `leaf` (its start is `start`): pass its anchors while they let the
  // text by.
  for (size_t k = 0;; ++k) {
    if (!passable(*tree_.get(leaf).as_anchor())) return {entity + k, RopePos{leaf, 0}};
    const std::optional<btree::LeafHandle> next = tree_.next_leaf(leaf);
    if (!next) return {entity + k + 1, RopePos{leaf, 1}};
    ++start.entity_len;  // an anchor counts in the entity unit only
    if (tree_.get(*next).is_text()) return {entity + k + 1, RopePos{*next, 0}};
    leaf = *next;
  }
}

}  // namespace quom::richtext
