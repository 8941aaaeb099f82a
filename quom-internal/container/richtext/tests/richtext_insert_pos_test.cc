// Where typed text lands among style anchors, by the expand flags of each anchor's op.
#include <gtest/gtest.h>

#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace richtext_insert_pos_test_local {

using testing::Doc;
using testing::elements_of;

using Elements = std::vector<std::string>;

TEST(RichtextInsertPos, EmptyTextGivesZeroAndNoPosition) {
  RichtextState state;
  for (const PosType unit :
       {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent, PosType::kEntity}) {
    SCOPED_TRACE(pos_type_name(unit));
    const TextInsertPos at = state.get_entity_index_for_text_insert(0, unit);
    EXPECT_EQ(at.entity_index, 0u);
    EXPECT_FALSE(at.pos.has_value());
  }
}

TEST(RichtextInsertPos, WithoutAnchorsEntityIsUnicode) {
  Doc doc;
  doc.type(0, "a\xC3\xA9\xF0\x9F\x98\x80z");
  doc.type(2, "b");
  ASSERT_EQ(doc.text(),
            "a\xC3\xA9"
            "b\xF0\x9F\x98\x80z");
  const size_t bytes[] = {0, 1, 3, 4, 8, 9};
  const size_t utf16[] = {0, 1, 2, 3, 5, 6};
  for (size_t i = 0; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(doc.state.get_entity_index_for_text_insert(i, PosType::kUnicode).entity_index, i);
    EXPECT_EQ(doc.state.get_entity_index_for_text_insert(i, PosType::kEvent).entity_index, i);
    EXPECT_EQ(doc.state.get_entity_index_for_text_insert(i, PosType::kEntity).entity_index, i);
    EXPECT_EQ(doc.state.get_entity_index_for_text_insert(bytes[i], PosType::kBytes).entity_index,
              i);
    EXPECT_EQ(doc.state.get_entity_index_for_text_insert(utf16[i], PosType::kUtf16).entity_index,
              i);
  }
}

// One range over "b" of "abc" under each rule, typed at its start (Unicode 1) and at its end
// (Unicode 2).
TEST(RichtextInsertPos, ExpandRulesAtBothEdges) {
  struct Case {
    std::string_view name;
    uint8_t flag;
    QuomValue value;
    Elements at_start;
    Elements at_end;
  };
  const Case kCases[] = {
      {"before",
       testing::kBefore,
       true,
       {"a", "<s", "X", "b", "s>", "c"},
       {"a", "<s", "b", "s>", "X", "c"}},
      {"after",
       testing::kAfter,
       true,
       {"a", "X", "<s", "b", "s>", "c"},
       {"a", "<s", "b", "X", "s>", "c"}},
      {"both",
       testing::kBoth,
       true,
       {"a", "<s", "X", "b", "s>", "c"},
       {"a", "<s", "b", "X", "s>", "c"}},
      {"none",
       testing::kNone,
       true,
       {"a", "X", "<s", "b", "s>", "c"},
       {"a", "<s", "b", "s>", "X", "c"}},
      {"both with a null value never enters at the start",
       testing::kBoth,
       QuomValue(),
       {"a", "X", "<s", "b", "s>", "c"},
       {"a", "<s", "b", "X", "s>", "c"}},
      {"both with false never enters at the start",
       testing::kBoth,
       false,
       {"a", "X", "<s", "b", "s>", "c"},
       {"a", "<s", "b", "X", "s>", "c"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool at_start : {true, false}) {
      Doc doc;
      doc.type(0, "abc");
      doc.mark(1, 2, "s", c.value, c.flag);
      ASSERT_EQ(elements_of(doc.state), (Elements{"a", "<s", "b", "s>", "c"}));
      doc.type(at_start ? 1 : 2, "X");
      EXPECT_EQ(elements_of(doc.state), at_start ? c.at_start : c.at_end);
    }
  }
}

TEST(RichtextInsertPos, BoldAfterAndLinkNoneAtTheEdgesOfTheText) {
  Doc doc;
  doc.type(0, "abc");
  doc.mark(0, 2, "bold", true, testing::kAfter);
  // Inside the bold range at its end, before its End anchor.
  EXPECT_EQ(doc.state.get_entity_index_for_text_insert(2, PosType::kUnicode).entity_index, 3u);
  // Before its Start anchor at the very start: outside.
  EXPECT_EQ(doc.state.get_entity_index_for_text_insert(0, PosType::kUnicode).entity_index, 0u);

  Doc linked;
  linked.type(0, "abc");
  linked.mark(1, 3, "link", "u", testing::kNone);
  // After the End anchor at the end of the text: outside.
  const TextInsertPos end = linked.state.get_entity_index_for_text_insert(3, PosType::kUnicode);
  EXPECT_EQ(end.entity_index, 5u);
  EXPECT_EQ(*end.pos, (RopePos{*linked.state.tree().last_leaf(), 1}));
}

TEST(RichtextInsertPos, BothAtTheVeryBeginning) {
  Doc doc;
  doc.type(0, "ab");
  doc.mark(0, 1, "both", true, testing::kBoth);
  EXPECT_EQ(doc.state.get_entity_index_for_text_insert(0, PosType::kUnicode).entity_index, 1u);
  EXPECT_EQ(doc.state.get_entity_index_for_text_insert(0, PosType::kEntity).entity_index, 0u);
  EXPECT_EQ(doc.state.get_entity_index_for_text_insert(0, PosType::kBytes).entity_index, 1u);
}

// Where ranges meet, the text goes before the first anchor of the run that it may not pass.
TEST(RichtextInsertPos, AnchorRunsDecideInRopeOrder) {
  Doc doc;
  doc.type(0, "abcd");
  doc.mark(0, 2, "link", "u", testing::kNone);     // <link ab link>
  doc.mark(2, 4, "bold", true, testing::kBefore);  // bold starts right after link ends
  ASSERT_EQ(elements_of(doc.state), (Elements{"<link", "ab", "link>", "<bold", "cd", "bold>"}));
  // link's End is passable (no expand-after), bold's Start is passable (expand-before): the text
  // goes inside bold.
  doc.type(2, "X");
  EXPECT_EQ(elements_of(doc.state),
            (Elements{"<link", "ab", "link>", "<bold", "X", "cd", "bold>"}));

  Doc other;
  other.type(0, "abcd");
  other.mark(0, 2, "bold", true, testing::kAfter);  // <bold ab bold>
  // link's Start is placed as typed text would be: inside bold, before bold's End.
  other.mark(2, 4, "link", "u", testing::kNone);
  ASSERT_EQ(elements_of(other.state), (Elements{"<bold", "ab", "<link", "bold>", "cd", "link>"}));
  // link's Start comes first and is not passable (no expand-before): the text stops before it.
  other.type(2, "X");
  EXPECT_EQ(elements_of(other.state),
            (Elements{"<bold", "ab", "X", "<link", "bold>", "cd", "link>"}));
}

// The cached insert leaf answers typing inside text without a descent, and steps aside where an
// anchor is involved.
TEST(RichtextInsertPos, CachedLeafAnswersOnlyAwayFromAnchors) {
  Doc doc;
  doc.type(0, "ab");
  doc.type(2, "c");
  doc.mark(1, 2, "bold", true, testing::kAfter);  // a <bold b bold> c
  doc.type(2, "X");                               // inside bold, before its End
  const std::optional<btree::LeafHandle> cached = doc.state.cached_leaf();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(doc.state.tree().get(*cached).as_text()->text(), "X");
  // At the end of the cached leaf the next anchor is End of bold, not passable: the cache answers.
  const TextInsertPos at = doc.state.get_entity_index_for_text_insert(3, PosType::kUnicode);
  EXPECT_EQ(at.entity_index, 4u);
  EXPECT_EQ(at.pos->leaf, *cached);
  doc.type(3, "Y");
  EXPECT_EQ(elements_of(doc.state), (Elements{"a", "<bold", "b", "XY", "bold>", "c"}));
}

}  // namespace richtext_insert_pos_test_local
}  // namespace
}  // namespace quom::richtext
