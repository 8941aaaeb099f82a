// Rope positions: building, finders and their tie rules, unit conversions, the cached insert
// leaf and the loader.
#include <gtest/gtest.h>

#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/richtext_state_loader.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace richtext_pos_test_local {

using testing::elements_of;
using testing::end_anchor;
using testing::start_anchor;
using testing::Store;
using testing::style_op;

const SharedStyleOp kBold = style_op(1, 1, "bold", true, testing::kAfter);

// "ab", a Start anchor, "cd".
class SplitByAnchor : public ::testing::Test {
 protected:
  SplitByAnchor() {
    std::vector<RichtextStateChunk> chunks;
    chunks.push_back(store.text("ab", IdFull{1, 0, 0}));
    chunks.push_back(start_anchor(kBold));
    chunks.push_back(store.text("cd", IdFull{1, 2, 2}));
    state = RichtextState::from_chunks(std::move(chunks));
    ab = *state.tree().first_leaf();
    cd = *state.tree().last_leaf();
  }

  Store store;
  RichtextState state;
  btree::LeafHandle ab;
  btree::LeafHandle cd;
};

TEST(RichtextPositions, EmptyRopeAnswersNothing) {
  RichtextState state;
  for (const PosType unit :
       {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent, PosType::kEntity}) {
    SCOPED_TRACE(pos_type_name(unit));
    EXPECT_FALSE(state.locate(0, unit).has_value());
    EXPECT_FALSE(state.locate(0, unit, true).has_value());
    EXPECT_EQ(state.event_index_to_index(0, unit), 0u);
    EXPECT_EQ(state.index_to_event_index(0, unit), 0u);
    EXPECT_EQ(state.len(unit), 0u);
  }
  EXPECT_FALSE(state.locate_entity_with_event(0).has_value());
}

TEST_F(SplitByAnchor, BoundaryTiesGoRightOrLeftOfTheAnchor) {
  const btree::QueryResult right = *state.locate(2, PosType::kUnicode);
  EXPECT_EQ(right.cursor, (RopePos{cd, 0}));
  EXPECT_TRUE(right.found);
  EXPECT_EQ(state.get_index_from_cursor(right.cursor, PosType::kEntity), 3u);
  const btree::QueryResult left = *state.locate(2, PosType::kUnicode, true);
  EXPECT_EQ(left.cursor, (RopePos{ab, 2}));
  EXPECT_TRUE(left.found);
  EXPECT_EQ(state.get_index_from_cursor(left.cursor, PosType::kEntity), 2u);
  // Bytes and UTF-16 follow the same rules.
  EXPECT_EQ(state.locate(2, PosType::kBytes)->cursor, (RopePos{cd, 0}));
  EXPECT_EQ(state.locate(2, PosType::kUtf16, true)->cursor, (RopePos{ab, 2}));
  // The total length lands, not found, at the end of the last leaf on the right...
  const btree::QueryResult end = *state.locate(4, PosType::kUnicode);
  EXPECT_EQ(end.cursor, (RopePos{cd, 2}));
  EXPECT_FALSE(end.found);
  // ...and found on the left.
  EXPECT_TRUE(state.locate(4, PosType::kUnicode, true)->found);
  // Entity index 2 is the anchor.
  const auto [at, event] = *state.locate_entity_with_event(2);
  EXPECT_EQ(at.cursor.offset, 0u);
  EXPECT_TRUE(state.tree().get(at.cursor.leaf).as_anchor() != nullptr);
  EXPECT_EQ(event, 2u);
  EXPECT_EQ(state.locate_entity_with_event(4)->second, 3u);
  EXPECT_EQ(state.locate_entity_with_event(5)->second, 4u);
  EXPECT_FALSE(state.locate_entity_with_event(5)->first.found);
}

TEST_F(SplitByAnchor, ConversionsBetweenUnits) {
  struct Case {
    std::string_view name;
    size_t event;
    PosType unit;
    size_t index;
  };
  const Case kCases[] = {
      {"event 2 in entities lies after the anchor", 2, PosType::kEntity, 3},
      {"event 1 in entities", 1, PosType::kEntity, 1},
      {"end in entities", 4, PosType::kEntity, 5},
      {"event 3 in bytes", 3, PosType::kBytes, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state.event_index_to_index(c.event, c.unit), c.index);
  }
  // The anchor's entity index converts to the event index of the next character.
  EXPECT_EQ(state.index_to_event_index(2, PosType::kEntity), 2u);
  EXPECT_EQ(state.index_to_event_index(3, PosType::kEntity), 2u);
  EXPECT_EQ(state.index_to_event_index(7, PosType::kEvent), 7u);
  EXPECT_EQ(state.len_entity(), 5u);
  EXPECT_EQ(state.len_unicode(), 4u);
}

TEST(RichtextPositions, MultiByteCharactersInEveryUnit) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  // "é" then "😀" in two chunks, then two adjacent anchors at the end.
  chunks.push_back(store.text("\xC3\xA9", IdFull{1, 0, 0}));
  chunks.push_back(
      store.text("\xF0\x9F\x98\x80"
                 "b",
                 IdFull{1, 1, 1}));
  chunks.push_back(start_anchor(kBold));
  chunks.push_back(end_anchor(kBold));
  RichtextState state = RichtextState::from_chunks(std::move(chunks));
  EXPECT_EQ(state.len_utf8(), 7u);
  EXPECT_EQ(state.len_utf16(), 4u);
  EXPECT_EQ(state.len_unicode(), 3u);
  EXPECT_EQ(state.len_entity(), 5u);
  struct Case {
    std::string_view name;
    size_t index;
    PosType unit;
    size_t event;
  };
  const Case kCases[] = {
      {"byte inside é is é", 1, PosType::kBytes, 0},
      {"byte after é", 2, PosType::kBytes, 1},
      {"byte inside the emoji", 4, PosType::kBytes, 1},
      {"utf16 inside the emoji", 2, PosType::kUtf16, 1},
      {"utf16 after the emoji", 3, PosType::kUtf16, 2},
      {"entity of the first trailing anchor", 3, PosType::kEntity, 3},
      {"entity of the second trailing anchor", 4, PosType::kEntity, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state.index_to_event_index(c.index, c.unit), c.event);
  }
  // The end of the text in event units counts the trailing anchors in entities.
  EXPECT_EQ(state.event_index_to_index(3, PosType::kEntity), 5u);
  EXPECT_EQ(state.event_index_to_index(2, PosType::kBytes), 6u);
  EXPECT_EQ(state.event_index_to_index(2, PosType::kUtf16), 3u);
}

TEST(RichtextPositions, CachedLeafAnswersInsideItAndRefusesOtherwise) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  chunks.push_back(store.text("x", IdFull{2, 0, 0}));
  chunks.push_back(
      store.text("a\xC3\xA9"
                 "b",
                 IdFull{1, 0, 0}));
  RichtextState state = RichtextState::from_chunks(std::move(chunks));
  const btree::LeafHandle leaf = *state.tree().last_leaf();
  const auto cache = [&] {
    // Placing text inside the leaf caches it.
    const TextInsertPos at = state.get_entity_index_for_text_insert(2, PosType::kUnicode);
    ASSERT_EQ(at.pos->leaf, leaf);
  };
  struct Case {
    std::string_view name;
    size_t index;
    PosType unit;
    std::optional<size_t> offset;  // none: refused
  };
  const Case kCases[] = {
      {"start", 1, PosType::kUnicode, 0},
      {"before the start", 0, PosType::kUnicode, std::nullopt},
      {"inside", 2, PosType::kUnicode, 1},
      {"exactly the end", 4, PosType::kUnicode, 3},
      {"one beyond the end", 5, PosType::kUnicode, std::nullopt},
      {"byte on a boundary", 4, PosType::kBytes, 2},
      {"byte inside é", 3, PosType::kBytes, std::nullopt},
      {"byte end", 5, PosType::kBytes, 3},
      {"event at the end", 4, PosType::kEvent, 3},
      {"entity inside", 3, PosType::kEntity, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cache();
    const std::optional<RopePos> got = state.try_get_cache_or_clean(c.index, c.unit);
    if (c.offset) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, (RopePos{leaf, *c.offset}));
      EXPECT_EQ(state.cached_leaf(), leaf);
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_FALSE(state.cached_leaf().has_value());
    }
  }
  cache();
  EXPECT_EQ(state.get_cache_leaf_start_index(PosType::kBytes), 1u);
  EXPECT_EQ(state.get_cache_leaf_start_index(PosType::kEntity), 1u);
  // An edit that can move any leaf's start discards the cache.
  state.annotate_style_range(0, 1, kBold);
  EXPECT_FALSE(state.get_cache_leaf_start_index(PosType::kUnicode).has_value());
}

TEST(RichtextPositions, FromChunksKeepsEveryChunkAsItsOwnLeaf) {
  Store store;
  const ArenaByteSlice abc = store.push("abc");
  std::vector<RichtextStateChunk> chunks;
  chunks.push_back(RichtextStateChunk{TextChunk(abc.slice(0, 1), IdFull{1, 0, 0})});
  chunks.push_back(RichtextStateChunk{TextChunk(abc.slice(1, 3), IdFull{1, 1, 1})});
  const RichtextState state = RichtextState::from_chunks(std::move(chunks));
  EXPECT_EQ(elements_of(state), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(state.style_ranges(), nullptr);
  EXPECT_FALSE(state.cached_leaf().has_value());
}

TEST(RichtextStateLoader, RangesRunFromStartAnchorToJustAfterEndAnchor) {
  Store store;
  const SharedStyleOp link = style_op(2, 1, "link", "x", testing::kNone);
  RichtextStateLoader loader;
  loader.push(store.text("ab", IdFull{1, 0, 0}));
  loader.push(start_anchor(kBold));
  loader.push(store.text("c", IdFull{1, 2, 2}));
  loader.push(start_anchor(link));
  loader.push(end_anchor(kBold));
  loader.push(store.text("d", IdFull{1, 3, 3}));
  loader.push(end_anchor(link));
  ASSERT_EQ(loader.style_ranges.size(), 2u);
  EXPECT_TRUE(loader.style_ranges[0].first.ptr_eq(kBold));
  EXPECT_EQ(loader.style_ranges[0].second, (std::pair<size_t, size_t>{2, 6}));
  EXPECT_EQ(loader.style_ranges[1].second, (std::pair<size_t, size_t>{4, 8}));
  EXPECT_EQ(loader.entity_len(), 8u);

  const RichtextState state = RichtextState::from_loader(std::move(loader));
  EXPECT_EQ(elements_of(state),
            (std::vector<std::string>{"ab", "<bold", "c", "<link", "bold>", "d", "link>"}));
  EXPECT_FALSE(state.cached_leaf().has_value());
  EXPECT_FALSE(state.range_has_style_key(0, 2, StyleKey{InternalString("bold")}));
  EXPECT_TRUE(state.range_has_style_key_value(2, 6, "bold", true));
  EXPECT_TRUE(state.range_has_style_key_value(4, 8, "link", "x"));
  EXPECT_FALSE(state.range_has_style_key_value(6, 8, "bold", true));
}

TEST(RichtextStateLoader, EndWithoutStartStops) {
  RichtextStateLoader loader;
  EXPECT_DEATH(loader.push(end_anchor(kBold)), "Style start not found");
}

}  // namespace richtext_pos_test_local
}  // namespace
}  // namespace quom::richtext
