// Reading the rope: spans, plain text, the value as insert records, styled slices, the entity
// runs of a range, and the style predicates.
//
// Styles come from the style ranges as segments of entity positions; a text without style ranges
// reads as one unstyled segment over every position.
#include <algorithm>
#include <limits>

#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext {
namespace {

struct Segment {
  size_t start = 0;
  size_t end = 0;
  const Styles* styles = nullptr;
};

constexpr size_t kWholeText = static_cast<size_t>(std::numeric_limits<int64_t>::max());

std::vector<Segment> styled_segments(const StyleRangeMap* ranges) {
  if (ranges == nullptr) return {{0, kWholeText, &empty_styles()}};
  std::vector<Segment> out;
  for (const StyleRangeMap::StyledRange& r : ranges->iter()) {
    out.push_back({r.start, r.end, r.styles});
  }
  return out;
}

// Every run over entity range [start, end), as segments of that range.
std::vector<Segment> segments_over(const StyleRangeMap* ranges, size_t start, size_t end) {
  if (ranges == nullptr) return {{0, kWholeText, &empty_styles()}};
  std::vector<Segment> out;
  size_t at = start;
  for (const StyleRangeMap::RunSlice& run : ranges->iter_range(start, end)) {
    const size_t len = run.end - run.start;
    out.push_back({at, at + len, run.styles});
    at += len;
  }
  return out;
}

}  // namespace

std::vector<RichtextSpan> RichtextState::iter() const {
  const std::vector<Segment> segments = styled_segments(style_ranges_.get());
  std::vector<RichtextSpan> out;
  size_t seg = 0;
  StyleMeta meta = segments.empty() ? StyleMeta{} : StyleMeta::from(*segments[0].styles);
  size_t entity = 0;
  for (const RichtextStateChunk& elem : tree_) {
    const TextChunk* text = elem.as_text();
    if (text == nullptr) {
      ++entity;
      continue;
    }
    while (seg < segments.size() && entity >= segments[seg].end) {
      if (++seg < segments.size()) meta = StyleMeta::from(*segments[seg].styles);
    }
    const bool inside = seg < segments.size() && entity >= segments[seg].start;
    out.push_back({StringSlice(text->bytes()), inside ? meta : StyleMeta{}});
    entity += static_cast<size_t>(text->unicode_len());
  }
  return out;
}

std::string RichtextState::to_string() const {
  std::string out;
  out.reserve(len_utf8());
  for (const RichtextStateChunk& elem : tree_) {
    if (const TextChunk* text = elem.as_text()) out += text->text();
  }
  return out;
}

QuomValue RichtextState::get_richtext_value() const {
  struct Record {
    std::string insert;
    QuomMap attributes;
  };
  std::vector<Record> records;
  std::optional<QuomMap> previous;
  for (const RichtextSpan& span : iter()) {
    QuomMap attributes = span.attributes.to_map_without_null_value();
    if (previous && *previous == attributes) {
      records.back().insert += span.text.bytes();
    } else {
      records.push_back({std::string(span.text.bytes()), attributes});
    }
    previous = std::move(attributes);
  }
  QuomList list;
  list.reserve(records.size());
  for (Record& r : records) {
    QuomMap record{{"insert", QuomValue(std::move(r.insert))}};
    if (!r.attributes.empty()) record.emplace("attributes", QuomValue(std::move(r.attributes)));
    list.emplace_back(std::move(record));
  }
  return QuomValue(std::move(list));
}

Result<std::vector<StyledText>, QuomError> RichtextState::slice_delta(size_t start, size_t end,
                                                                      PosType unit) const {
  if (end < start) return err(QuomError::EndIndexLessThanStartIndex{start, end});
  if (end == start) return std::vector<StyledText>{};
  const std::optional<btree::QueryResult> from = locate(start, unit);
  if (!from) return err(QuomError::OutOfBound{start, len(unit), ""});
  const std::optional<btree::QueryResult> to = locate(end, unit, /*prefer_left=*/true);
  if (!to) return err(QuomError::OutOfBound{end, len(unit), ""});
  const size_t entity_start = get_index_from_cursor(from->cursor, PosType::kEntity);
  const size_t entity_end = get_index_from_cursor(to->cursor, PosType::kEntity);
  const std::vector<Segment> segments =
      segments_over(style_ranges_.get(), entity_start, entity_end);

  std::vector<StyledText> out;
  size_t seg = 0;
  std::optional<StyleMeta> seg_meta;  // of segments[seg], computed on first use
  const auto push = [&](std::string_view text) {
    StyleMeta meta;
    if (seg < segments.size()) {
      if (!seg_meta) seg_meta = StyleMeta::from(*segments[seg].styles);
      meta = *seg_meta;
    }
    if (!out.empty() && out.back().attributes == meta) {
      out.back().text += text;
    } else {
      out.push_back({std::string(text), std::move(meta)});
    }
  };

  size_t entity = entity_start;
  for (auto it = tree_.iter_from(from->cursor.leaf); it != tree_.end(); ++it) {
    const btree::LeafHandle leaf = it.handle();
    const bool last = leaf == to->cursor.leaf;
    const size_t lo = leaf == from->cursor.leaf ? from->cursor.offset : 0;
    const size_t hi = last ? to->cursor.offset : it->entity_len();
    const TextChunk* text = it->as_text();
    if (text == nullptr) {
      entity += hi > lo ? hi - lo : 0;
    } else {
      const auto chunk_len = static_cast<size_t>(text->unicode_len());
      if (hi > chunk_len)
        return err(QuomError::OutOfBound{hi, chunk_len, "Slice delta out of bound"});
      size_t at = lo;
      while (at < hi) {
        while (seg < segments.size() && entity >= segments[seg].end) {
          ++seg;
          seg_meta.reset();
        }
        const size_t piece_end =
            seg < segments.size() ? std::min(hi, at + (segments[seg].end - entity)) : hi;
        const size_t byte_from = text->unicode_to_utf8_offset(at);
        const size_t byte_to = text->unicode_to_utf8_offset(piece_end);
        push(text->text().substr(byte_from, byte_to - byte_from));
        entity += piece_end - at;
        at = piece_end;
      }
    }
    if (last) break;
  }
  return out;
}

bool RichtextState::ranges_inside_leaf(btree::LeafHandle& leaf, PosCache& start, size_t pos,
                                       size_t len, PosType unit, EntityRanges& out) const {
  const RichtextStateChunk* elem = tree_.try_get(leaf);
  if (elem == nullptr) return false;
  auto s = static_cast<size_t>(start.get(unit));
  auto leaf_len = static_cast<size_t>(RichtextTreeTrait::leaf_cache(*elem).get(unit));
  if (pos == s + leaf_len) {
    // At the leaf's end: the range starts in the leaf after it.
    const std::optional<btree::LeafHandle> next = tree_.next_leaf(leaf);
    if (!next) return false;
    RichtextTreeTrait::add_cache(start, RichtextTreeTrait::leaf_cache(*elem));
    leaf = *next;
    elem = &tree_.get(leaf);
    s = static_cast<size_t>(start.get(unit));
    leaf_len = static_cast<size_t>(RichtextTreeTrait::leaf_cache(*elem).get(unit));
  }
  const TextChunk* text = elem->as_text();
  if (text == nullptr || pos < s || pos + len > s + leaf_len) return false;
  // Event offsets in text are Unicode ones, which are the entity offsets there; the range's end
  // may be the leaf's end, which the Event conversion, made for positions of characters, does
  // not take.
  std::optional<size_t> from = pos - s;
  std::optional<size_t> to = pos + len - s;
  if (unit != PosType::kEvent && unit != PosType::kUnicode) {
    from = pos_type_offset_to_entity_offset(unit, *elem, *from);
    to = pos_type_offset_to_entity_offset(unit, *elem, *to);
    if (!from || !to) return false;
  }
  if (*to > *from) {
    const auto entity = static_cast<size_t>(start.entity_len) + *from;
    out.push_back({{text->id().peer, text->id().counter + static_cast<Counter>(*from)},
                   entity,
                   entity + (*to - *from),
                   *to - *from});
  }
  return true;
}

EntityRanges RichtextState::get_text_entity_ranges(size_t pos, size_t len, PosType unit) const {
  EntityRanges out;
  if (empty() || len == 0 || pos + len > this->len(unit)) return out;
  // A range inside one text leaf, the cached one or the one a descent finds (or the one after
  // either), is answered from the leaf's start, and that leaf is cached for the deletion that
  // usually follows.
  if (cached_cursor_) {
    CachedCursor at = *cached_cursor_;
    if (ranges_inside_leaf(at.leaf, at.start, pos, len, unit, out)) {
      cached_cursor_ = at;
      return out;
    }
  }
  const auto [from, from_start] = *locate_with_start(pos, unit);
  CachedCursor found{from.cursor.leaf, from_start};
  if (ranges_inside_leaf(found.leaf, found.start, pos, len, unit, out)) {
    cached_cursor_ = found;
    return out;
  }
  const btree::QueryResult to = *locate(pos + len, unit);
  size_t entity = static_cast<size_t>(from_start.entity_len) + from.cursor.offset;
  for (auto it = tree_.iter_from(from.cursor.leaf); it != tree_.end(); ++it) {
    const btree::LeafHandle leaf = it.handle();
    const bool last = leaf == to.cursor.leaf;
    const TextChunk* text = it->as_text();
    if (text == nullptr) {
      if (last) break;
      ++entity;
      continue;
    }
    const size_t s = leaf == from.cursor.leaf ? from.cursor.offset : 0;
    const size_t t = last ? to.cursor.offset : static_cast<size_t>(text->unicode_len());
    if (t == 0) break;
    if (t > s) {
      const EntityRangeInfo run{{text->id().peer, text->id().counter + static_cast<Counter>(s)},
                                entity,
                                entity + (t - s),
                                t - s};
      EntityRangeInfo* prev = out.empty() ? nullptr : &out.back();
      if (prev && prev->entity_end == run.entity_start &&
          prev->id_start.peer == run.id_start.peer &&
          prev->id_start.counter + static_cast<Counter>(run.entity_start - prev->entity_start) ==
              run.id_start.counter) {
        prev->entity_end = run.entity_end;
        prev->event_len += run.event_len;
      } else {
        out.push_back(run);
      }
      entity = run.entity_end;
    }
    if (last) break;
  }
  return out;
}

std::pair<std::pair<size_t, size_t>, const Styles*>
RichtextState::get_entity_range_and_text_styles_at_range(size_t start, size_t end, PosType unit) {
  if (empty()) return {{0, 0}, nullptr};
  const size_t s = get_entity_index_for_text_insert(start, unit).entity_index;
  const size_t e = get_entity_index_for_text_insert(end, unit).entity_index;
  const Styles* styles = nullptr;
  if (style_ranges_ && style_ranges_->has_style() && e > 0) {
    // The runs holding e - 1 and s; one run holds both when the same Styles is reported.
    const Styles* last = style_ranges_->iter_range(e - 1, e).front().styles;
    const Styles* first = style_ranges_->iter_range(s, s + 1).front().styles;
    if (first == last) styles = first;
  }
  return {{s, e}, styles};
}

bool RichtextState::range_has_style_key(size_t start, size_t end, const StyleKey& key) const {
  if (!style_ranges_ || start >= end || !style_ranges_->has_style()) return false;
  const std::vector<StyleRangeMap::RunSlice> runs = style_ranges_->iter_range(start, end);
  return std::any_of(runs.begin(), runs.end(), [&](const StyleRangeMap::RunSlice& run) {
    return run.styles->find(key.key.str()) != nullptr;
  });
}

bool RichtextState::range_has_style_key_value(size_t start, size_t end, std::string_view key,
                                              const QuomValue& value) const {
  if (!style_ranges_ || start >= end || !style_ranges_->has_style()) return false;
  const std::vector<StyleRangeMap::RunSlice> runs = style_ranges_->iter_range(start, end);
  return std::all_of(runs.begin(), runs.end(), [&](const StyleRangeMap::RunSlice& run) {
    return run.styles->has_key_value(key, value);
  });
}

}  // namespace quom::richtext
