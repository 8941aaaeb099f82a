// Editing the rope: typed text, single elements from remote diffs, marks, style ranges and
// deletions, with the style ranges kept in step; and the stable position of a character.
#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext {
namespace {

// Carried through one deletion: follows the entity index of each removed element and, for each
// removed End anchor, takes its style off the style runs it covered, recording how far back the
// styles changed.
class StyleRangeUpdater {
 public:
  StyleRangeUpdater(StyleRangeMap* ranges, size_t pos) : ranges_(ranges), current_(pos) {}

  // `elem` is the next removed element in document order. The style ranges are still those of
  // the text before the deletion.
  void update(const RichtextStateChunk& elem) {
    const StyleAnchor* anchor = elem.as_anchor();
    if (anchor == nullptr) {
      current_ += elem.entity_len();
      return;
    }
    if (anchor->anchor_type == AnchorType::kStart) {
      ++current_;
      return;
    }
    end_ = std::max(end_, current_);
    if (ranges_ != nullptr) {
      const StyleOp& op = *anchor->style;
      const std::string_view key = op.key.str();
      const StyleRangeMap::RunSlice here = ranges_->iter_range(current_, current_ + 1).front();
      const size_t run_end = current_ - here.start + here.len;  // of the run holding the anchor
      bool stopped = false;                                     // on a run that did not hold the op
      const size_t visited = ranges_->update_styles_backward(current_, [&](Styles& styles) {
        StyleValue* ops = styles.find(key);
        const bool held = ops != nullptr && ops->remove(op);
        if (ops != nullptr && ops->empty()) styles.erase(key);
        stopped = !held;
        return held;
      });
      // The styles changed from the first run that lost the op: the run the walk stopped on kept
      // its styles, so it is left out. A walk that did not stop reached position 0.
      size_t first = 0;
      if (stopped) {
        const size_t stop = run_end - visited;
        first = stop + ranges_->iter_range(stop, stop + 1).front().len;
      }
      start_ = std::min(start_, first);
      changes_.push_back({std::string(key), first, current_});
    }
    ++current_;
  }

  // What each End anchor changed, clipped to `pos`; the empty ones left out.
  std::vector<StyleChange> changes(size_t pos) && {
    std::erase_if(changes_, [pos](StyleChange& c) {
      c.entity_start = std::min(pos, c.entity_start);
      c.entity_end = std::min(pos, c.entity_end);
      return c.entity_start >= c.entity_end;
    });
    return std::move(changes_);
  }

  // The changed range [start, end) clipped to `pos`; none when no End anchor changed styles.
  std::optional<std::pair<size_t, size_t>> changed(size_t pos) const {
    if (start_ == kNone) return std::nullopt;
    return std::pair{std::min(pos, start_), std::min(pos, end_)};
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  StyleRangeMap* ranges_;
  size_t current_;
  size_t start_ = kNone;
  size_t end_ = 0;
  std::vector<StyleChange> changes_;
};

}  // namespace

RopePos RichtextState::insert_elem_at(RopePos at, RichtextStateChunk element) {
  const RichtextStateChunk& here = tree_.get(at.leaf);
  const TextChunk* here_text = here.as_text();
  const TextChunk* text = element.as_text();
  const bool both_text = here_text != nullptr && text != nullptr;
  if (at.offset == 0) {
    if (both_text && text->can_merge_right(*here_text)) {
      tree_.grow_leaf(at.leaf, RichtextTreeTrait::text_cache(*text),
                      [&](RichtextStateChunk& e) { e.as_text()->merge_left(*text); });
      return {at.leaf, 0};
    }
    return {tree_.insert_before(at.leaf, std::move(element)), 0};
  }
  const size_t len = here.entity_len();
  if (at.offset >= len) {
    if (both_text && here_text->can_merge_right(*text)) {
      tree_.grow_leaf(at.leaf, RichtextTreeTrait::text_cache(*text),
                      [&](RichtextStateChunk& e) { e.as_text()->merge_right(*text); });
      return {at.leaf, len};
    }
    return {tree_.insert_after(at.leaf, std::move(element)), 0};
  }
  tree_.split_leaf(at.leaf, at.offset);
  return {tree_.insert_after(at.leaf, std::move(element)), 0};
}

RopePos RichtextState::insert_at_entity_index(size_t pos, ArenaByteSlice bytes, IdFull id) {
  Result<RichtextStateChunk, InvalidUtf8> made = RichtextStateChunk::try_new(std::move(bytes), id);
  if (!made) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  const TextChunk& text = *made.value().as_text();
  if (const std::optional<RopePos> joined = extend_cached_text(
          pos, text.bytes(), TextLens{text.unicode_len(), text.utf16_len()}, id)) {
    return *joined;
  }
  return insert_text_chunk(pos, std::move(made).value());
}

RopePos RichtextState::insert_at_entity_index(size_t pos, const ArenaByteSlice& bytes,
                                              uint32_t unicode_len, IdFull id) {
  // The lengths TextChunk::counted gives these bytes.
  const auto chars = static_cast<int32_t>(unicode_len);
  const TextLens lens =
      bytes.size() == unicode_len ? TextLens{chars, chars} : count_text_lens(bytes.bytes());
  if (const std::optional<RopePos> joined = extend_cached_text(pos, bytes, lens, id)) {
    return *joined;
  }
  return insert_text_chunk(pos, {TextChunk::counted(bytes, unicode_len, id)});
}

std::optional<RopePos> RichtextState::extend_cached_text(size_t pos, const ArenaByteSlice& bytes,
                                                         TextLens lens, const IdFull& id) {
  if (!cached_cursor_ || lens.unicode == 0) return std::nullopt;
  const CachedCursor& cache = *cached_cursor_;
  const RichtextStateChunk* elem = tree_.try_get(cache.leaf);
  const TextChunk* here = elem == nullptr ? nullptr : elem->as_text();
  if (here == nullptr) return std::nullopt;
  const auto here_len = static_cast<size_t>(here->unicode_len());
  if (here_len == 0 || pos != static_cast<size_t>(cache.start.entity_len) + here_len ||
      !here->continues_with(bytes, id)) {
    return std::nullopt;
  }
  if (style_ranges_) style_ranges_->insert(pos, static_cast<size_t>(lens.unicode));
  const PosCache grown{lens.unicode, static_cast<int32_t>(bytes.size()), lens.utf16, lens.unicode};
  tree_.grow_leaf(cache.leaf, grown, [&](RichtextStateChunk& e) {
    e.as_text()->append(bytes, lens.unicode, lens.utf16);
  });
  return RopePos{cache.leaf, here_len};
}

RopePos RichtextState::insert_text_chunk(size_t pos, RichtextStateChunk element) {
  const size_t len = element.entity_len();
  if (len == 0) QUOM_PANIC("typed text must not be empty");
  if (style_ranges_) style_ranges_->insert(pos, len);

  if (tree_.empty()) {
    const RopePos result{tree_.push_back(std::move(element)), 0};
    set_cache(result.leaf, PosCache{});
    return result;
  }
  RopePos at;
  PosCache start;
  if (const std::optional<RopePos> cached = try_get_cache_or_clean(pos, PosType::kEntity)) {
    at = *cached;
    start = cached_cursor_->start;
  } else {
    StartSummingQuery<EntityQuery> query(pos);
    at = tree_.query(query)->cursor;
    start = query.leaf_start();
  }
  // Typed text joins the end of the leaf before the position when it continues it.
  if (at.offset == 0) {
    if (const std::optional<btree::LeafHandle> prev = tree_.prev_leaf(at.leaf)) {
      const RichtextStateChunk& p = tree_.get(*prev);
      RichtextTreeTrait::sub_cache(start, RichtextTreeTrait::leaf_cache(p));
      at = RopePos{*prev, p.entity_len()};
    }
  }
  const RopePos result = insert_elem_at(at, std::move(element));
  // The result is in the leaf at `at` (merged, or a new leaf before it at offset 0) or in a new
  // leaf after what that leaf now holds.
  if (result.leaf != at.leaf && at.offset != 0) {
    RichtextTreeTrait::add_cache(start, RichtextTreeTrait::leaf_cache(tree_.get(at.leaf)));
  }
  set_cache(result.leaf, start);
  return result;
}

std::pair<size_t, const Styles*> RichtextState::insert_elem_at_entity_index(
    size_t pos, RichtextStateChunk element) {
  discard_cache();
  const auto located = locate_entity_with_event(pos);
  const Styles* styles = &empty_styles();
  if (style_ranges_) styles = &style_ranges_->insert(pos, element.entity_len());
  if (!located) {
    tree_.push_back(std::move(element));
    return {0, styles};
  }
  insert_elem_at(located->first.cursor, std::move(element));
  return {located->second, styles};
}

void RichtextState::mark_with_entity_index(size_t start, size_t end, const SharedStyleOp& style) {
  discard_cache();
  if (tree_.empty()) QUOM_PANIC("Cannot mark an empty tree");
  // The End anchor goes first so that `end` still counts the text without the Start anchor.
  insert_elem_at_entity_index(end, RichtextStateChunk::anchor(style, AnchorType::kEnd));
  insert_elem_at_entity_index(start, RichtextStateChunk::anchor(style, AnchorType::kStart));
  ensure_style_ranges_mut().annotate(start, end + 2, style);
}

void RichtextState::annotate_style_range(size_t start, size_t end, const SharedStyleOp& style) {
  discard_cache();
  ensure_style_ranges_mut().annotate(start, end, style);
}

StyleRangeMap& RichtextState::ensure_style_ranges_mut() {
  discard_cache();
  if (!style_ranges_) style_ranges_ = std::make_unique<StyleRangeMap>();
  return *style_ranges_;
}

const TextChunk* RichtextState::cached_text_holding(size_t pos, size_t len) {
  if (!cached_cursor_) return nullptr;
  CachedCursor& cache = *cached_cursor_;
  const RichtextStateChunk* elem = tree_.try_get(cache.leaf);
  if (elem == nullptr) {
    discard_cache();
    return nullptr;
  }
  auto s = static_cast<size_t>(cache.start.entity_len);
  // Deleting forward from the end of the cached leaf, or back across its start.
  if (pos >= s + elem->entity_len()) {
    if (const std::optional<btree::LeafHandle> next = tree_.next_leaf(cache.leaf)) {
      RichtextTreeTrait::add_cache(cache.start, RichtextTreeTrait::leaf_cache(*elem));
      cache.leaf = *next;
      elem = &tree_.get(*next);
    }
  } else if (pos < s) {
    if (const std::optional<btree::LeafHandle> prev = tree_.prev_leaf(cache.leaf)) {
      cache.leaf = *prev;
      elem = &tree_.get(*prev);
      RichtextTreeTrait::sub_cache(cache.start, RichtextTreeTrait::leaf_cache(*elem));
    }
  }
  s = static_cast<size_t>(cache.start.entity_len);
  const TextChunk* text = elem->as_text();
  if (text == nullptr || pos < s || pos + len > s + static_cast<size_t>(text->unicode_len())) {
    return nullptr;
  }
  return text;
}

void RichtextState::remove_in_text_leaf(RopePos at, size_t len, const PosCache& start,
                                        const OnRemoved* on_removed) {
  const TextChunk& text = *tree_.get(at.leaf).as_text();
  std::optional<TextChunk> removed;
  if (on_removed != nullptr) removed = text._slice(at.offset, at.offset + len);
  const auto chunk_len = static_cast<size_t>(text.unicode_len());
  set_cache(at.leaf, start);
  if (len == chunk_len) {
    // The cache moves to the end of the leaf before, else to the start of the leaf after.
    if (const std::optional<btree::LeafHandle> prev = tree_.prev_leaf(at.leaf)) {
      PosCache prev_start = start;
      RichtextTreeTrait::sub_cache(prev_start, RichtextTreeTrait::leaf_cache(tree_.get(*prev)));
      set_cache(*prev, prev_start);
    } else if (const std::optional<btree::LeafHandle> next = tree_.next_leaf(at.leaf)) {
      set_cache(*next, start);
    } else {
      discard_cache();
    }
    tree_.remove(at.leaf);
  } else if (at.offset == 0) {
    tree_.update_leaf(at.leaf, [&](RichtextStateChunk& e) { e.as_text()->remove_prefix(len); });
  } else if (at.offset + len == chunk_len) {
    tree_.update_leaf(at.leaf, [&](RichtextStateChunk& e) { e.as_text()->remove_suffix(len); });
  } else {
    TextChunk rest = tree_.update_leaf(at.leaf, [&](RichtextStateChunk& e) {
      TextChunk& t = *e.as_text();
      TextChunk right = t.split(at.offset + len);
      t.remove_suffix(len);
      return right;
    });
    const std::optional<btree::LeafHandle> next = tree_.next_sibling(at.leaf);
    const TextChunk* next_text = next ? tree_.get(*next).as_text() : nullptr;
    if (next_text != nullptr && rest.can_merge_right(*next_text)) {
      tree_.update_leaf(*next, [&](RichtextStateChunk& e) { e.as_text()->merge_left(rest); });
    } else {
      tree_.insert_after(at.leaf, RichtextStateChunk{std::move(rest)});
    }
  }
  if (removed) (*on_removed)(RichtextStateChunk{*std::move(removed)});
}

DrainInfo RichtextState::drain_by_entity_index(size_t pos, size_t len, OnRemoved on_removed) {
  return drain(pos, len, &on_removed);
}

DrainInfo RichtextState::drain_by_entity_index(size_t pos, size_t len) {
  return drain(pos, len, nullptr);
}

DrainInfo RichtextState::drain(size_t pos, size_t len, const OnRemoved* on_removed) {
  if (pos + len > len_entity()) {
    QUOM_PANIC(fmt::format("pos: {}, len: {}, self.len(): {}", pos, len, len_entity()));
  }
  if (empty()) QUOM_PANIC("cannot delete from an empty text");
  DrainInfo info;
  // Typing: the deletion lies inside one text leaf at or beside the cached one. Text holds no
  // anchor, so no style changes.
  if (cached_text_holding(pos, len) != nullptr) {
    const PosCache start = cached_cursor_->start;
    const size_t offset = pos - static_cast<size_t>(start.entity_len);
    info.event_start = static_cast<size_t>(start.unicode_len) + offset;
    info.event_end = info.event_start + len;
    remove_in_text_leaf({cached_cursor_->leaf, offset}, len, start, on_removed);
    if (style_ranges_) style_ranges_->delete_range(pos, pos + len);
    return info;
  }

  EntityIndexQueryWithEventIndex query(pos);
  const RopePos at = tree_.query(query)->cursor;
  info.event_start = query.event_index();
  StyleRangeUpdater updater(style_ranges_.get(), pos);

  const RichtextStateChunk& elem = tree_.get(at.leaf);
  if (at.offset + len <= elem.entity_len() && elem.is_text()) {
    remove_in_text_leaf(at, len, query.leaf_start(), on_removed);
    info.event_end = info.event_start + len;
  } else {
    discard_cache();
    if (at.offset + len <= elem.entity_len()) {  // one anchor
      updater.update(elem);
      RichtextStateChunk removed = tree_.remove(at.leaf);
      if (on_removed != nullptr) (*on_removed)(std::move(removed));
      info.event_end = info.event_start;
    } else {
      const auto end = locate_entity_with_event(pos + len);
      info.event_end = end->second;
      tree_.drain(at, end->first.cursor, [&](RichtextStateChunk&& removed) {
        updater.update(removed);
        if (on_removed != nullptr) (*on_removed)(std::move(removed));
      });
    }
  }

  const std::optional<std::pair<size_t, size_t>> changed = updater.changed(pos);
  if (style_ranges_) style_ranges_->delete_range(pos, pos + len);
  if (changed && changed->first != changed->second) {
    const auto to_event = [this](size_t entity) -> size_t {
      if (entity == 0 || empty()) return 0;
      return get_index_from_cursor(locate(entity, PosType::kEntity)->cursor, PosType::kEvent);
    };
    info.has_style_change = true;
    info.style_change_entity_start = changed->first;
    info.style_change_entity_end = changed->second;
    info.style_change_event_start = to_event(changed->first);
    info.style_change_event_end = to_event(changed->second);
    info.style_changes = std::move(updater).changes(pos);
  }
  return info;
}

std::optional<ID> RichtextState::get_stable_position_at_event_index(size_t pos,
                                                                    PosType unit) const {
  if (unit == PosType::kUtf16) {
    if (pos < len_utf16()) {
      QUOM_PANIC(
          "internal error: entered unreachable code: stable text positions use event or Unicode "
          "indices");
    }
    return std::nullopt;
  }
  if (pos >= len_unicode()) return std::nullopt;
  const btree::QueryResult at = *locate(pos, PosType::kUnicode);
  if (get_index_from_cursor(at.cursor, unit) != pos) return std::nullopt;
  const EntityRanges ranges = get_text_entity_ranges(pos, 1, unit);
  if (ranges.empty()) return std::nullopt;
  return ranges.front().id_start;
}

}  // namespace quom::richtext
