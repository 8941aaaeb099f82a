// Reading the rope: spans, values, styled slices, entity runs and the style predicates.
#include <sstream>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace richtext_read_test_local {

using testing::Doc;
using testing::Store;
using testing::style_op;

QuomValue record(std::string text, std::optional<QuomMap> attributes = std::nullopt) {
  QuomMap r{{"insert", QuomValue(std::move(text))}};
  if (attributes) r.emplace("attributes", QuomValue(std::move(*attributes)));
  return QuomValue(std::move(r));
}

// The pieces of a slice as (text, attributes without null values).
std::vector<std::pair<std::string, QuomMap>> pieces(const std::vector<StyledText>& slice) {
  std::vector<std::pair<std::string, QuomMap>> out;
  for (const StyledText& s : slice)
    out.emplace_back(s.text, s.attributes.to_map_without_null_value());
  return out;
}

using Pieces = std::vector<std::pair<std::string, QuomMap>>;
const QuomMap kBold{{"bold", true}};

TEST(RichtextRead, BoldPrefixReadsAsSpansValueAndSlice) {
  Doc doc;
  doc.type(0, "ab");
  doc.mark(0, 1, "bold", true, testing::kAfter);
  ASSERT_EQ(testing::elements_of(doc.state),
            (std::vector<std::string>{"<bold", "a", "bold>", "b"}));
  const std::vector<RichtextSpan> spans = doc.state.iter();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text.bytes(), "a");
  EXPECT_EQ(spans[0].attributes.to_map_without_null_value(), kBold);
  EXPECT_EQ(spans[1].text.bytes(), "b");
  EXPECT_TRUE(spans[1].attributes.map.empty());
  EXPECT_EQ(doc.state.get_richtext_value(), QuomValue(QuomList{record("a", kBold), record("b")}));
  EXPECT_EQ(pieces(doc.state.slice_delta(0, 1, PosType::kUnicode).value()), (Pieces{{"a", kBold}}));
  std::ostringstream plain;
  plain << doc.state;
  EXPECT_EQ(plain.str(), "ab");
}

TEST(RichtextRead, EqualStylesJoinInValueAndSliceButNotInSpans) {
  Store store;
  RichtextState state;
  state.insert_at_entity_index(0, store.push("a"), IdFull{1, 0, 0});
  state.insert_at_entity_index(1, store.push("b"), IdFull{2, 0, 0});
  state.mark_with_entity_index(0, 2, style_op(5, 1, "bold", true, testing::kAfter));
  EXPECT_EQ(state.iter().size(), 2u);
  EXPECT_EQ(state.get_richtext_value(), QuomValue(QuomList{record("ab", kBold)}));
  EXPECT_EQ(pieces(state.slice_delta(0, 2, PosType::kUnicode).value()), (Pieces{{"ab", kBold}}));
}

TEST(RichtextRead, UnmarkedRangeShowsNoKeyAndJoinsItsNeighbours) {
  Doc doc;
  doc.type(0, "abc");
  doc.mark(1, 2, "link", QuomValue(), testing::kNone);
  EXPECT_EQ(doc.state.get_richtext_value(), QuomValue(QuomList{record("abc")}));
  // The slice keeps the piece apart: its StyleMeta holds the null-valued key.
  EXPECT_EQ(doc.state.slice_delta(0, 3, PosType::kUnicode).value().size(), 3u);
}

TEST(RichtextRead, SliceCutsTextAtStyleRunEnds) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  chunks.push_back(
      store.text("a\xC3\xA9"
                 "cd",
                 IdFull{1, 0, 0}));
  RichtextState state = RichtextState::from_chunks(std::move(chunks));
  state.annotate_style_range(1, 3, style_op(1, 1, "bold", true, testing::kAfter));
  EXPECT_EQ(pieces(state.slice_delta(0, 4, PosType::kUnicode).value()), (Pieces{{"a", {}},
                                                                                {"\xC3\xA9"
                                                                                 "c",
                                                                                 kBold},
                                                                                {"d", {}}}));
  // Bytes 1..4 are "éc", all bold.
  EXPECT_EQ(pieces(state.slice_delta(1, 4, PosType::kBytes).value()), (Pieces{{"\xC3\xA9"
                                                                               "c",
                                                                               kBold}}));
  // One chunk is one span, with the styles of its first character.
  ASSERT_EQ(state.iter().size(), 1u);
  EXPECT_TRUE(state.iter()[0].attributes.map.empty());
}

TEST(RichtextRead, SliceEndsStayInsideAnchorsAtTheirBoundaries) {
  Doc doc;
  doc.type(0, "abc");
  doc.mark(1, 2, "bold", true, testing::kAfter);  // a <bold b bold> c
  EXPECT_EQ(pieces(doc.state.slice_delta(1, 2, PosType::kUnicode).value()), (Pieces{{"b", kBold}}));
  EXPECT_EQ(pieces(doc.state.slice_delta(3, 5, PosType::kEntity).value()), (Pieces{{"c", {}}}));
}

TEST(RichtextRead, SliceErrors) {
  Doc doc;
  doc.type(0, "abcd");
  EXPECT_TRUE(doc.state.slice_delta(3, 3, PosType::kUnicode).value().empty());
  EXPECT_THAT(doc.state.slice_delta(4, 2, PosType::kUnicode),
              quom::testing::IsErr(QuomError(QuomError::EndIndexLessThanStartIndex{4, 2})));
  const RichtextState empty;
  for (const PosType unit : {PosType::kBytes, PosType::kUnicode, PosType::kEntity}) {
    SCOPED_TRACE(pos_type_name(unit));
    EXPECT_THAT(empty.slice_delta(0, 1, unit),
                quom::testing::IsErr(QuomError(QuomError::OutOfBound{0, 0, ""})));
  }
}

TEST(RichtextRead, EntityRangesStopAtAnchorsAndJoinAcrossChunks) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  chunks.push_back(store.text("ab", IdFull{1, 0, 0}));
  chunks.push_back(testing::start_anchor(style_op(9, 1, "bold", true, testing::kAfter)));
  chunks.push_back(store.text("cd", IdFull{1, 2, 2}));
  const RichtextState state = RichtextState::from_chunks(std::move(chunks));
  EXPECT_EQ(state.get_text_entity_ranges(0, 4, PosType::kUnicode),
            (EntityRanges{{ID{1, 0}, 0, 2, 2}, {ID{1, 2}, 3, 5, 2}}));
  EXPECT_EQ(state.get_text_entity_ranges(0, 2, PosType::kUnicode),
            (EntityRanges{{ID{1, 0}, 0, 2, 2}}));
  EXPECT_EQ(state.get_text_entity_ranges(1, 2, PosType::kBytes),
            (EntityRanges{{ID{1, 1}, 1, 2, 1}, {ID{1, 2}, 3, 4, 1}}));
  EXPECT_EQ(state.get_text_entity_ranges(3, 2, PosType::kEntity),
            (EntityRanges{{ID{1, 2}, 3, 5, 2}}));
  EXPECT_TRUE(state.get_text_entity_ranges(0, 0, PosType::kUnicode).empty());
  EXPECT_TRUE(state.get_text_entity_ranges(3, 2, PosType::kUnicode).empty());
  EXPECT_TRUE(RichtextState().get_text_entity_ranges(0, 1, PosType::kUnicode).empty());

  // One peer's consecutive characters in separate chunks, with no anchor between: one run.
  std::vector<RichtextStateChunk> typed;
  typed.push_back(store.text("x", IdFull{3, 0, 0}));
  typed.push_back(store.text("yz", IdFull{3, 1, 1}));
  EXPECT_EQ(
      RichtextState::from_chunks(std::move(typed)).get_text_entity_ranges(0, 3, PosType::kUnicode),
      (EntityRanges{{ID{3, 0}, 0, 3, 3}}));
}

// Ranges that end at a leaf's end, or start at it, in every unit: one descent, the same answers
// as the walk across leaves, and the leaf holding the range cached for the deletion that follows.
TEST(RichtextRead, EntityRangesAtLeafEdgesInEveryUnit) {
  Store store;
  const auto make = [&] {
    std::vector<RichtextStateChunk> chunks;
    chunks.push_back(store.text("ab", IdFull{1, 0, 0}));
    chunks.push_back(store.text("cd", IdFull{2, 0, 0}));
    chunks.push_back(testing::start_anchor(style_op(9, 1, "bold", true, testing::kAfter)));
    chunks.push_back(store.text("ef", IdFull{3, 0, 0}));
    return RichtextState::from_chunks(std::move(chunks));
  };
  struct Case {
    size_t pos, len;
    EntityRanges want;
    std::optional<size_t> cached;  // index of the leaf left cached, when one holds the range
  };
  const std::vector<Case> cases = {
      {0, 2, {{ID{1, 0}, 0, 2, 2}}, 0},
      {1, 1, {{ID{1, 1}, 1, 2, 1}}, 0},
      {2, 2, {{ID{2, 0}, 2, 4, 2}}, 1},
      {3, 1, {{ID{2, 1}, 3, 4, 1}}, 1},
      {1, 2, {{ID{1, 1}, 1, 2, 1}, {ID{2, 0}, 2, 3, 1}}, std::nullopt},
      {4, 2, {{ID{3, 0}, 5, 7, 2}}, std::nullopt},
  };
  for (const PosType unit :
       {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pos_type_name(unit)) + " " + std::to_string(c.pos) + "+" +
                   std::to_string(c.len));
      const RichtextState state = make();
      std::vector<btree::LeafHandle> leaves;
      for (auto it = state.tree().begin(); it != state.tree().end(); ++it) {
        leaves.push_back(it.handle());
      }
      EXPECT_EQ(state.get_text_entity_ranges(c.pos, c.len, unit), c.want);
      if (c.cached) {
        EXPECT_EQ(state.cached_leaf(), leaves[*c.cached]);
      }
    }
  }
}

TEST(RichtextRead, EntityRangeAndCommonStylesOfARange) {
  Doc doc;
  EXPECT_EQ(doc.state.get_entity_range_and_text_styles_at_range(0, 1, PosType::kUnicode),
            (std::pair<std::pair<size_t, size_t>, const Styles*>{{0, 0}, nullptr}));
  doc.type(0, "abcd");
  doc.mark(0, 3, "bold", true, testing::kAfter);  // <bold abc bold> d
  const auto [inside, styles] =
      doc.state.get_entity_range_and_text_styles_at_range(1, 3, PosType::kUnicode);
  EXPECT_EQ(inside, (std::pair<size_t, size_t>{2, 4}));
  ASSERT_NE(styles, nullptr);
  EXPECT_TRUE(styles->has_key_value("bold", true));
  const auto [across, none] =
      doc.state.get_entity_range_and_text_styles_at_range(2, 4, PosType::kUnicode);
  EXPECT_EQ(across, (std::pair<size_t, size_t>{3, 6}));
  EXPECT_EQ(none, nullptr);
}

TEST(RichtextRead, StylePredicates) {
  Doc doc;
  doc.type(0, "abcd");
  const StyleKey bold{InternalString("bold")};
  EXPECT_FALSE(doc.state.range_has_style_key(0, 4, bold));
  EXPECT_FALSE(doc.state.range_has_style_key_value(0, 4, "bold", true));
  doc.mark(2, 4, "bold", true, testing::kAfter);  // ab <bold cd bold>
  // Only the last element met carries the key.
  EXPECT_TRUE(doc.state.range_has_style_key(0, 3, bold));
  EXPECT_FALSE(doc.state.range_has_style_key_value(0, 3, "bold", true));
  EXPECT_TRUE(doc.state.range_has_style_key_value(2, 6, "bold", true));
  EXPECT_FALSE(doc.state.range_has_style_key_value(2, 6, "bold", false));
  EXPECT_FALSE(doc.state.range_has_style_key(3, 3, bold));
  EXPECT_FALSE(doc.state.range_has_style_key_value(3, 3, "bold", true));
  EXPECT_FALSE(doc.state.range_has_style_key(0, 2, bold));
}

}  // namespace richtext_read_test_local
}  // namespace
}  // namespace quom::richtext
