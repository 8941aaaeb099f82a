// richtext::RichtextState: the content of one rich-text container, its characters and its style
// anchors in document order, held in a B-tree whose nodes cache each child's length in every
// position unit (the rope), with the style ranges kept beside it.
//
//   RichtextState text;
//   auto at = text.get_entity_index_for_text_insert(0, PosType::kUnicode);
//   text.insert_at_entity_index(at.entity_index, store.slice(0, 5), IdFull{1, 0, 0});  // "hello"
//   text.mark_with_entity_index(0, 2, bold);           // Start, "he", End, "llo"
//   text.len_unicode();                                // 5
//   text.len_entity();                                 // 7: two anchors
//   text.get_richtext_value();  // [{"insert": "he", "attributes": {...}}, {"insert": "llo"}]
//
// Units (pos_type.h): anchors count 1 in Entity and 0 in every other unit, so each element has
// its own entity position; style ranges are measured in entity positions. Lengths in every unit
// are O(1) reads of the root cache; position queries are O(depth) descents. The rope remembers
// one leaf, normally the one that last received typed text, with its start index per unit, so
// that typing character after character needs no descent.
//
// The rope trusts its callers: the text handles and the text container state check every
// position against the length and character boundaries before they call. A broken precondition
// below is a broken invariant: where it is cheap to see, it stops the process. Only slice_delta
// reports errors. Not thread-safe: the callers hold the document-state lock or the detached
// text's own lock.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/function_ref.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/richtext/rope_tree.h"
#include "quom-internal/container/richtext/style_range_map.h"
#include "quom-internal/delta/style_meta.h"
#include "quom-internal/utils/string_slice.h"

namespace quom::richtext {

class RichtextStateLoader;

// One text chunk with the styles at its first character, as iter() yields it.
struct RichtextSpan {
  StringSlice text;  // over the chunk's bytes in the text store: no copy
  StyleMeta attributes;
};

// A styled piece of a slice_delta answer: its own copy of the text.
struct StyledText {
  std::string text;
  StyleMeta attributes;
};

// A run of text inside a queried range that is contiguous in entity indexes and in op ids.
struct EntityRangeInfo {
  ID id_start;  // the run's first character
  size_t entity_start = 0;
  size_t entity_end = 0;  // exclusive
  size_t event_len = 0;   // characters: entity_end - entity_start

  friend bool operator==(const EntityRangeInfo&, const EntityRangeInfo&) = default;
};
using EntityRanges = boost::container::small_vector<EntityRangeInfo, 2>;

// Where typed text goes: its entity index, and the rope position there (none for an empty rope).
struct TextInsertPos {
  size_t entity_index = 0;
  std::optional<RopePos> pos;
};

// The text before a deletion that lost the style of one removed End anchor: the style's key and
// entity positions [start, end) of the text after the deletion.
struct StyleChange {
  std::string key;
  size_t entity_start = 0;
  size_t entity_end = 0;

  friend bool operator==(const StyleChange&, const StyleChange&) = default;
};

// What drain_by_entity_index removed. The style-change fields mean something only when
// has_style_change: the range of text before the deletion whose styles changed because a
// style's End anchor went, in entity positions and event indexes of the text after it, and
// within it what each such anchor changed (none empty).
struct DrainInfo {
  bool has_style_change = false;
  size_t style_change_entity_start = 0;
  size_t style_change_entity_end = 0;
  size_t style_change_event_start = 0;
  size_t style_change_event_end = 0;
  size_t event_start = 0;  // of the deleted range, in the text before the deletion
  size_t event_end = 0;
  std::vector<StyleChange> style_changes{};

  friend bool operator==(const DrainInfo&, const DrainInfo&) = default;
};

class RichtextState {
 public:
  // An empty rope: no leaves, no style ranges, nothing cached.
  RichtextState() = default;
  RichtextState(const RichtextState& other);
  RichtextState& operator=(const RichtextState& other);
  RichtextState(RichtextState&&) noexcept = default;
  RichtextState& operator=(RichtextState&&) noexcept = default;
  ~RichtextState();

  // One leaf per chunk, in the given order, nothing merged; no style ranges.
  static RichtextState from_chunks(std::vector<RichtextStateChunk> chunks);
  // The loader's chunks, one leaf each, with the style ranges its marks give
  // (StyleRangeMap::from_ranges: as annotating each in its order).
  static RichtextState from_loader(RichtextStateLoader loader);
  // from_loader, under the name LazyLoad builds with.
  static RichtextState from(RichtextStateLoader loader);

  // ---- Lengths and positions (richtext_state.cc) ----------------------------------------------
  bool empty() const { return tree_.empty(); }
  size_t len_utf8() const { return len(PosType::kBytes); }
  size_t len_unicode() const { return len(PosType::kUnicode); }
  size_t len_utf16() const { return len(PosType::kUtf16); }
  size_t len_event() const { return len(PosType::kEvent); }
  size_t len_entity() const { return len(PosType::kEntity); }
  size_t len(PosType unit) const { return static_cast<size_t>(tree_.root_cache().get(unit)); }

  // Locates `index` in `unit` with that unit's finder (Unicode and Event share one), preferring
  // the right leaf at boundaries or, with `prefer_left`, the left one (Entity has no left
  // form). None for an empty rope.
  std::optional<btree::QueryResult> locate(size_t index, PosType unit,
                                           bool prefer_left = false) const;
  // The position of entity index `index` and its event index; none for an empty rope.
  std::optional<std::pair<btree::QueryResult, size_t>> locate_entity_with_event(size_t index) const;

  // The index of a rope position in `unit`. An offset beyond a text leaf's characters in Bytes or
  // Utf16 stops the process.
  size_t get_index_from_cursor(RopePos pos, PosType unit) const;
  size_t event_index_to_index(size_t event_index, PosType unit) const;
  size_t index_to_event_index(size_t index, PosType unit) const;

  // ---- The cached insert leaf (richtext_state.cc) --------------------------------------------
  // The cached leaf's position holding `index` in `unit`, or none; a refusal (an index outside
  // the leaf, or inside a character) discards the cache.
  std::optional<RopePos> try_get_cache_or_clean(size_t index, PosType unit);
  // The cached leaf's start index in `unit` (remembered once computed); none when nothing is
  // cached.
  std::optional<size_t> get_cache_leaf_start_index(PosType unit);
  // The leaf cached now, if any (for tests and the handles).
  std::optional<btree::LeafHandle> cached_leaf() const;

  // ---- Insert position among style anchors (richtext_insert_pos.cc) ---------------------------
  // Where text typed at `pos` (in `unit`) goes: inside or outside each styled range that starts
  // or ends there, by the expand flags of its anchors. May move the cached insert leaf.
  // REQUIRES: pos <= len(unit), on a character boundary.
  TextInsertPos get_entity_index_for_text_insert(size_t pos, PosType unit);

  // Whether typed text may be placed after this anchor: an End anchor whose op lacks
  // expand-after, a Start anchor whose op has expand-before and a value other than Null and false
  // (richtext_insert_pos.cc).
  static bool passable(const StyleAnchor& anchor);

  // ---- Reading (richtext_read.cc) ------------------------------------------------------------
  // One span per text chunk in document order, with the styles at its first character.
  std::vector<RichtextSpan> iter() const;
  // The plain text: every chunk's bytes, anchors skipped.
  std::string to_string() const;
  // A List of Maps {"insert": text, "attributes": {key: value}} (attributes only when some key
  // has a non-null value); neighbouring spans with equal attributes share one record.
  QuomValue get_richtext_value() const;
  // Styled pieces of [start, end) in `unit`, neighbours with equal styles joined. Anchors at
  // either boundary fall outside. Errors: EndIndexLessThanStartIndex when end < start; OutOfBound
  // for a non-empty slice of an empty text.
  Result<std::vector<StyledText>, QuomError> slice_delta(size_t start, size_t end,
                                                         PosType unit) const;
  // The runs of text in [pos, pos + len) of `unit`, in order, contiguous in entity indexes and op
  // ids; empty when len is 0, the range passes the end, or the rope is empty.
  EntityRanges get_text_entity_ranges(size_t pos, size_t len, PosType unit) const;
  // The entity range [s, e) where a mark of [start, end) in `unit` goes (each end placed as
  // typed text would be), and the styles of that range when one style run holds all of it.
  // May move the cached insert leaf. REQUIRES: start < end.
  std::pair<std::pair<size_t, size_t>, const Styles*> get_entity_range_and_text_styles_at_range(
      size_t start, size_t end, PosType unit);
  // Whether any style run meeting entity range [start, end) holds `key`.
  bool range_has_style_key(size_t start, size_t end, const StyleKey& key) const;
  // Whether every style run meeting entity range [start, end) has `key` with `value`.
  bool range_has_style_key_value(size_t start, size_t end, std::string_view key,
                                 const QuomValue& value) const;

  // ---- Editing (richtext_edit.cc); entity positions -----------------------------------------
  // Inserts typed text: `bytes`, a slice of the text store, and the id of its first character.
  // Returns the position of the first inserted character; caches its leaf.
  // REQUIRES: pos <= len_entity(); `bytes` valid UTF-8 (stops the process otherwise).
  RopePos insert_at_entity_index(size_t pos, ArenaByteSlice bytes, IdFull id);
  // The same for bytes known to be valid UTF-8 of `unicode_len` scalars, as a local op's text
  // is: they are not checked again. REQUIRES: pos <= len_entity(); unicode_len > 0.
  RopePos insert_at_entity_index(size_t pos, const ArenaByteSlice& bytes, uint32_t unicode_len,
                                 IdFull id);
  // Inserts one element exactly at `pos` (before any anchor already there); returns the event
  // index of `pos` and the styles the style ranges give the element (empty_styles() without
  // style ranges; valid until the style ranges next change). REQUIRES: pos <= len_entity().
  std::pair<size_t, const Styles*> insert_elem_at_entity_index(size_t pos,
                                                               RichtextStateChunk element);
  // Inserts the End anchor of `style` at `end` and its Start anchor at `start`, then annotates
  // [start, end + 2): both anchors and the text between them.
  // REQUIRES: start <= end <= len_entity(); a non-empty rope ("Cannot mark an empty tree").
  void mark_with_entity_index(size_t start, size_t end, const SharedStyleOp& style);
  // Adds `style` over exactly [start, end) of the style ranges; inserts no anchor.
  void annotate_style_range(size_t start, size_t end, const SharedStyleOp& style);
  // The style ranges, created if absent.
  StyleRangeMap& ensure_style_ranges_mut();
  // Removes [pos, pos + len), passing each removed element (or the removed part of the one text
  // chunk) to `on_removed` in document order, and takes the style of each removed End anchor
  // off the text it covered. REQUIRES: len >= 1, pos + len <= len_entity().
  DrainInfo drain_by_entity_index(size_t pos, size_t len,
                                  FunctionRef<void(RichtextStateChunk)> on_removed);
  // The same when nothing takes the removed elements: none is made.
  DrainInfo drain_by_entity_index(size_t pos, size_t len);
  // The id of the character at `pos` (Event or Unicode); none at or past the end.
  std::optional<ID> get_stable_position_at_event_index(size_t pos, PosType unit) const;

  // ---- Inspection ---------------------------------------------------------------------------
  const RopeTree& tree() const { return tree_; }
  const StyleRangeMap* style_ranges() const { return style_ranges_.get(); }
  // Verifies the tree's invariants and the cached leaf's starts (tests).
  void check() const;

 private:
  // The cached leaf and its start in every unit. Every edit through the cache keeps the starts
  // exact (they follow the leaf across merges, splits and removals), so no climb recomputes them.
  struct CachedCursor {
    btree::LeafHandle leaf;
    PosCache start;
  };

  void set_cache(btree::LeafHandle leaf, const PosCache& start) {
    cached_cursor_ = CachedCursor{leaf, start};
  }
  void discard_cache() { cached_cursor_.reset(); }
  // Puts `element` at `at` by the merge rule; returns the position of its first unit.
  RopePos insert_elem_at(RopePos at, RichtextStateChunk element);
  // insert_at_entity_index once the text element is made.
  RopePos insert_text_chunk(size_t pos, RichtextStateChunk element);
  // Typing on: when text of `bytes` (lengths `lens`, first id `id`) goes at the end of the
  // cached text leaf and continues it, joins it there in place and adds its lengths up the
  // leaf's path, with the result insert_text_chunk would give (the cache stays); none, with
  // nothing changed, otherwise.
  std::optional<RopePos> extend_cached_text(size_t pos, const ArenaByteSlice& bytes, TextLens lens,
                                            const IdFull& id);
  // Where typed text goes, and the start of the leaf of the returned position in every unit.
  TextInsertPos place_text_insert(size_t pos, PosType unit, PosCache& leaf_start);
  bool cached_insert_is_clear(RopePos at) const;
  // The position of `index` in `unit` (right-preferring) and the start of its leaf.
  std::optional<std::pair<btree::QueryResult, PosCache>> locate_with_start(size_t index,
                                                                           PosType unit) const;
  // The cached leaf when it holds all of entity range [pos, pos + len) and is text, after moving
  // the cache to a neighbour when the range starts right after or ends right before it.
  const TextChunk* cached_text_holding(size_t pos, size_t len);
  // Appends to `out` the entity range of [pos, pos + len) in `unit` when it lies inside the text
  // leaf `leaf`, whose start is `start`, or, when pos is at that leaf's end, inside the leaf after
  // it (then `leaf` and `start` move to it); false, with `out` unchanged, when it does not.
  bool ranges_inside_leaf(btree::LeafHandle& leaf, PosCache& start, size_t pos, size_t len,
                          PosType unit, EntityRanges& out) const;
  using OnRemoved = FunctionRef<void(RichtextStateChunk)>;
  // drain_by_entity_index, passing the removed elements to `on_removed` unless it is null.
  DrainInfo drain(size_t pos, size_t len, const OnRemoved* on_removed);
  // Removes `len` characters at `at` of one text leaf whose start is `start`, all inside it; the
  // leaf is cached afterwards (its neighbour when it goes). The removed characters go to
  // `on_removed` unless it is null.
  void remove_in_text_leaf(RopePos at, size_t len, const PosCache& start,
                           const OnRemoved* on_removed);

  RopeTree tree_;
  std::unique_ptr<StyleRangeMap> style_ranges_;  // absent until the first style
  // A derived hint, so reads may move it too.
  mutable std::optional<CachedCursor> cached_cursor_;
};

std::ostream& operator<<(std::ostream& os, const RichtextState& state);

}  // namespace quom::richtext
