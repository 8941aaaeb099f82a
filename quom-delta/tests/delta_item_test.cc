#include "quom-delta/delta_item.h"

#include <gtest/gtest.h>

#include <vector>

#include "quom-delta/array_vec.h"
#include "quom-delta/tests/test_values.h"
#include "quom-delta/text_meta.h"

namespace quom::delta {
namespace {
namespace delta_item_test_local {

using testing::TestAttr;
using testing::TestText;
using testing::TextItem;

TEST(DeltaItem, LengthsOfEachForm) {
  TextItem keep = TextItem::retain(4, {{"bold", 1}});
  EXPECT_EQ(keep.data_len(), 4u);
  EXPECT_EQ(keep.rle_len(), 4u);
  EXPECT_EQ(keep.old_len(), 4u);
  TextItem put = TextItem::replace("abc", {}, 2);
  EXPECT_EQ(put.data_len(), 3u);
  EXPECT_EQ(put.rle_len(), 5u);
  EXPECT_EQ(put.old_len(), 2u);
  EXPECT_EQ(put.len(), (Len{3, 5, 2}));
  EXPECT_TRUE(TextItem::retain(0).is_empty());
  EXPECT_TRUE(TextItem::deletion(0).is_empty());
  EXPECT_FALSE(TextItem::deletion(1).is_empty());
}

TEST(DeltaItem, SplitKeepsTheLeftPart) {
  struct Case {
    std::string_view name;
    TextItem item;
    size_t at;
    TextItem left;
    TextItem right;
  };
  const Case kCases[] = {
      {"retain", TextItem::retain(5, {{"b", 1}}), 2, TextItem::retain(2, {{"b", 1}}),
       TextItem::retain(3, {{"b", 1}})},
      {"replace inside its value", TextItem::replace("abc", {{"b", 1}}, 2), 1,
       TextItem::replace("a", {{"b", 1}}, 0), TextItem::replace("bc", {{"b", 1}}, 2)},
      {"replace past its value", TextItem::replace("abc", {{"b", 1}}, 2), 4,
       TextItem::replace("abc", {{"b", 1}}, 1), TextItem::deletion(1)},
      {"replace at its value's end", TextItem::replace("abc", {}, 2), 3,
       TextItem::replace("abc", {}, 0), TextItem::deletion(2)},
      {"pure deletion", TextItem::deletion(5), 2, TextItem::deletion(2), TextItem::deletion(3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextItem left = c.item;
    TextItem right = left.split(c.at);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(left.rle_len() + right.rle_len(), c.item.rle_len());
  }
}

TEST(DeltaItem, MergeRulesFollowKindsAttributesAndValues) {
  auto buffer = std::make_shared<const std::string>("abcdef");
  struct Case {
    std::string_view name;
    TextItem a;
    TextItem b;
    bool can_merge;
    TextItem merged;  // when can_merge
  };
  const Case kCases[] = {
      {"retains with equal attributes", TextItem::retain(5, {{"b", 1}}),
       TextItem::retain(3, {{"b", 1}}), true, TextItem::retain(8, {{"b", 1}})},
      {"retains with different attributes",
       TextItem::retain(5, {{"b", 1}}),
       TextItem::retain(3),
       false,
       {}},
      {"retain and replace", TextItem::retain(5), TextItem::replace("x"), false, {}},
      {"adjoining slices, deletes add", TextItem::replace(TestText::slice(buffer, 0, 2), {}, 1),
       TextItem::replace(TestText::slice(buffer, 2, 4), {}, 2), true,
       TextItem::replace(TestText::slice(buffer, 0, 4), {}, 3)},
      {"slices with a gap",
       TextItem::replace(TestText::slice(buffer, 0, 2)),
       TextItem::replace(TestText::slice(buffer, 3, 4)),
       false,
       {}},
      {"adjoining slices, other attributes",
       TextItem::replace(TestText::slice(buffer, 0, 2)),
       TextItem::replace(TestText::slice(buffer, 2, 4), {{"b", 1}}),
       false,
       {}},
      {"owned text without room", TextItem::replace("ab"), TextItem::replace("cd"), false, {}},
      {"owned and slice",
       TextItem::deletion(2),
       TextItem::replace(TestText::slice(buffer, 0, 1)),
       false,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.can_merge(c.b), c.can_merge);
    if (c.can_merge) {
      TextItem a = c.a;
      a.merge_right(c.b);
      EXPECT_EQ(a, c.merged);
      EXPECT_EQ(a.rle_len(), c.a.rle_len() + c.b.rle_len());
    }
  }
  // An owned text with reserved room takes the next owned text (copies lose the room).
  TextItem roomy = TextItem::replace(TestText::owned_with_room("ab", 8));
  ASSERT_TRUE(roomy.can_merge(TextItem::replace("cd")));
  roomy.merge_right(TextItem::replace("cd"));
  EXPECT_EQ(roomy, TextItem::replace("abcd"));
  TextItem copy = roomy;
  EXPECT_FALSE(copy.can_merge(TextItem::replace("e")));
}

TEST(DeltaItemDeathTest, BadMergesStop) {
  EXPECT_DEATH(TextItem::retain(1).merge_right(TextItem::replace("x")),
               "internal error: entered unreachable code");
  EXPECT_DEATH(TextItem::replace("ab").merge_right(TextItem::replace("cd")),
               "called `Result::unwrap\\(\\)` on an `Err` value");
  using ListItem = DeltaItem<ArrayVec<int, 8>, ListDeltaMeta>;
  ListItem five = ListItem::replace({1, 2, 3, 4, 5});
  EXPECT_DEATH(five.merge_left(ListItem::replace({6, 7, 8, 9})),
               "internal error: entered unreachable code");
}

TEST(ArrayVec, FromManyCutsGroupsOfEight) {
  struct Case {
    size_t count;
    std::vector<size_t> sizes;
  };
  const Case kCases[] = {{0, {}}, {1, {1}}, {8, {8}}, {9, {8, 1}}, {19, {8, 8, 3}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    std::vector<int> entries(c.count);
    for (size_t i = 0; i < c.count; ++i) entries[i] = static_cast<int>(i);
    auto groups = ArrayVec<int, 8>::from_many(entries);
    std::vector<size_t> sizes;
    int next = 0;
    for (const auto& g : groups) {
      sizes.push_back(g.size());
      for (int e : g) EXPECT_EQ(e, next++);
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(ArrayVec, JoinsUpToEightEntries) {
  using V = ArrayVec<int, 8>;
  V a{1, 2, 3, 4};
  EXPECT_TRUE(a.can_join(V{5, 6, 7, 8}));
  EXPECT_FALSE(a.can_join(V{5, 6, 7, 8, 9}));
  a.join(V{5, 6});
  EXPECT_EQ(a, (V{1, 2, 3, 4, 5, 6}));
  a.join_front(V{0});
  EXPECT_EQ(a, (V{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a._slice(2, 4), (V{2, 3}));
  EXPECT_TRUE(a.can_insert(7, V{9}));
  EXPECT_FALSE(a.can_insert(8, V{9}));
  EXPECT_FALSE(a.can_insert(0, V{9, 9}));
  a.insert(1, V{9});
  EXPECT_EQ(a, (V{0, 9, 1, 2, 3, 4, 5, 6}));
  std::ostringstream os;
  os << V{1, 2};
  EXPECT_EQ(os.str(), "ArrayVec { vec: [1, 2] }");
}

TEST(ArrayVecDeathTest, SliceOutsideTheEntriesStops) {
  ArrayVec<int, 8> a{1, 2, 3};
  EXPECT_DEATH((void)a._slice(1, 4), "range end index 4 out of range for slice of length 3");
  EXPECT_DEATH((void)a._slice(2, 1), "slice index starts at 2 but ends at 1");
}

TEST(Attributes, ComposeAndEquality) {
  TextMeta bold{{{"bold", QuomValue(true)}}};
  TextMeta later{{{"bold", QuomValue()}, {"italic", QuomValue(true)}}};
  TextMeta m = bold;
  m.compose(later);
  // A null value is written, not removed.
  EXPECT_EQ(m, (TextMeta{{{"bold", QuomValue()}, {"italic", QuomValue(true)}}}));
  EXPECT_FALSE(m.is_empty());
  EXPECT_TRUE(TextMeta{}.is_empty());
  EXPECT_NE(bold, (TextMeta{{{"bold", QuomValue(false)}}}));

  ListDeltaMeta moved{true};
  ListDeltaMeta plain{};
  EXPECT_TRUE(plain.is_empty());
  plain.compose(moved);
  EXPECT_EQ(plain, moved);
  moved.compose(ListDeltaMeta{});
  EXPECT_TRUE(moved.from_move);
}

TEST(DeltaItem, DebugForm) {
  std::ostringstream os;
  os << TextItem::retain(3, {{"bold", 1}}) << " " << TextItem::replace("ab", {}, 2) << " "
     << Len{2, 4, 1};
  EXPECT_EQ(os.str(),
            "Retain { len: 3, attr: {bold: 1} } Replace { value: 'ab', attr: {}, delete: 2 } "
            "Len { data_len: 2, delta_len: 4, old_len: 1 }");
}

}  // namespace delta_item_test_local
}  // namespace
}  // namespace quom::delta
