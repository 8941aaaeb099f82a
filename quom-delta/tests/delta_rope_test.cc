#include "quom-delta/delta_rope.h"
#include "quom-delta/delta_rope_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "quom-delta/array_vec.h"
#include "quom-delta/tests/test_values.h"

namespace quom::delta {
namespace {
namespace delta_rope_test_local {

using testing::TestAttr;
using testing::TestText;
using testing::TextItem;
using TextRope = DeltaRope<TestText, TestAttr>;
using ListValue = ArrayVec<int, 8>;
using ListRope = DeltaRope<ListValue, ListDeltaMeta>;
using ListItem = ListRope::Item;

std::vector<TextItem> items_of(const TextRope& r) {
  return {r.begin(), r.end()};
}

const TestAttr kBold{{"bold", 1}};

TEST(DeltaRope, PushesNormaliseTheEnd) {
  auto buffer = std::make_shared<const std::string>("abcdef");
  struct Case {
    std::string_view name;
    std::function<void(TextRope&)> build;
    std::vector<TextItem> expected;
  };
  const Case kCases[] = {
      {"empty pushes change nothing",
       [](TextRope& r) { r.push_retain(0, kBold).push_delete(0).push_insert(TestText("")); },
       {}},
      {"empty pushes after items change nothing",
       [](TextRope& r) {
         r.push_retain(2).push_retain(0, kBold).push_delete(0).push_insert(TestText(""));
       },
       {TextItem::retain(2)}},
      {"retains with equal attributes join",
       [](TextRope& r) { r.push_retain(5, kBold).push_retain(3, kBold); },
       {TextItem::retain(8, kBold)}},
      {"retains with other attributes stay apart",
       [](TextRope& r) { r.push_retain(5, kBold).push_retain(3); },
       {TextItem::retain(5, kBold), TextItem::retain(3)}},
      {"a deletion joins the insertion before it",
       [](TextRope& r) { r.push_insert("ab").push_delete(3); },
       {TextItem::replace("ab", {}, 3)}},
      {"a deletion joins any replace before it",
       [](TextRope& r) { r.push_insert("ab", kBold).push_delete(1).push_delete(2); },
       {TextItem::replace("ab", kBold, 3)}},
      {"a short owned text joins a deletion's reserved room",
       [](TextRope& r) { r.push_delete(3).push_insert("ab"); },
       {TextItem::replace("ab", {}, 3)}},
      {"a buffer slice does not join a deletion",
       [&](TextRope& r) { r.push_delete(3).push_insert(TestText::slice(buffer, 0, 2)); },
       {TextItem::deletion(3), TextItem::replace(TestText::slice(buffer, 0, 2))}},
      {"adjoining slices join",
       [&](TextRope& r) {
         r.push_insert(TestText::slice(buffer, 0, 2), kBold)
             .push_insert(TestText::slice(buffer, 2, 5), kBold);
       },
       {TextItem::replace(TestText::slice(buffer, 0, 5), kBold)}},
      {"adjoining slices with other attributes stay apart",
       [&](TextRope& r) {
         r.push_insert(TestText::slice(buffer, 0, 2), kBold)
             .push_insert(TestText::slice(buffer, 2, 5));
       },
       {TextItem::replace(TestText::slice(buffer, 0, 2), kBold),
        TextItem::replace(TestText::slice(buffer, 2, 5))}},
      {"an insertion after a retain is its own item",
       [](TextRope& r) { r.push_retain(2).push_insert("x").push_retain(1); },
       {TextItem::retain(2), TextItem::replace("x"), TextItem::retain(1)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope r;
    c.build(r);
    EXPECT_EQ(items_of(r), c.expected);
    r.tree().check_invariants();
  }
}

TEST(DeltaRope, ListInsertionsJoinUpToEightEntries) {
  struct Case {
    std::string_view name;
    size_t first;
    size_t second;
    bool second_from_move;
    std::vector<size_t> sizes;
  };
  const Case kCases[] = {
      {"5 and 4 stay apart", 5, 4, false, {5, 4}},
      {"4 and 4 become one of 8", 4, 4, false, {8}},
      {"a different from_move starts a new item", 2, 2, true, {2, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int> a(c.first, 1), b(c.second, 2);
    ListRope pushed;
    pushed.push_insert(ListValue(a)).push_insert(ListValue(b), {c.second_from_move});
    DeltaRopeBuilder<ListValue, ListDeltaMeta> builder;
    builder.insert(ListValue(a)).insert(ListValue(b), {c.second_from_move});
    ListRope built = std::move(builder).build();
    EXPECT_EQ(pushed, built);
    std::vector<size_t> sizes;
    for (const ListItem& item : pushed) sizes.push_back(item.data_len());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(DeltaRope, FromManyGroupsBecomeSeparateItems) {
  std::vector<int> entries(19);
  for (int i = 0; i < 19; ++i) entries[i] = i;
  ListRope r;
  for (ListValue& group : ListValue::from_many(entries)) r.push_insert(std::move(group));
  std::vector<size_t> sizes;
  for (const ListItem& item : r) sizes.push_back(item.data_len());
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 8, 3}));
  EXPECT_EQ(r.data_len(), 19u);
}

TEST(DeltaRope, ChopRemovesTrailingPlainRetains) {
  struct Case {
    std::string_view name;
    std::vector<TextItem> items;
    std::vector<TextItem> expected;
  };
  const Case kCases[] = {
      {"after a replace", {TextItem::replace("x"), TextItem::retain(2)}, {TextItem::replace("x")}},
      {"a retain with attributes stops it",
       {TextItem::retain(2), TextItem::retain(4, kBold)},
       {TextItem::retain(2), TextItem::retain(4, kBold)}},
      {"only a plain retain", {TextItem::retain(3)}, {}},
      {"nothing to chop", {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope r;
    for (const TextItem& item : c.items) r.push(item);
    r.chop();
    EXPECT_EQ(items_of(r), c.expected);
  }
}

TEST(DeltaRope, QueryByDataLength) {
  auto buffer = std::make_shared<const std::string>("ab");
  TextRope r;
  r.push_retain(3).push_delete(2).push_insert(TestText::slice(buffer, 0, 2));
  ASSERT_EQ(r.item_count(), 3u);
  std::vector<btree::LeafHandle> leaves;
  for (auto it = r.begin(); it != r.end(); ++it) leaves.push_back(it.handle());
  struct Case {
    size_t pos;
    size_t item;
    size_t offset;
    bool found;
  };
  const Case kCases[] = {
      {0, 0, 0, true}, {2, 0, 2, true},  {3, 2, 0, true},
      {4, 2, 1, true}, {5, 2, 2, false}, {7, 2, 4, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pos);
    auto at = r.query(c.pos);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->leaf, leaves[c.item]);
    EXPECT_EQ(at->offset, c.offset);
    EXPECT_EQ(at->found, c.found);
  }
  EXPECT_FALSE(TextRope().query(0).has_value());
}

TEST(DeltaRope, IterNextWithConsumesDeltaLength) {
  TextRope r;
  r.push_insert("abc").push_delete(2);
  TextRope::Iter it = r.iter();
  EXPECT_EQ(it.next_with(3), 0u);
  ASSERT_NE(it.current(), nullptr);
  EXPECT_EQ(*it.current(), TextItem::deletion(2));
  EXPECT_EQ(it.next_with(2), 0u);
  EXPECT_EQ(it.current(), nullptr);
  EXPECT_EQ(it.next_with(1), 1u);
  EXPECT_EQ(it.next_with(0), 0u);

  TextRope mixed;
  mixed.push_retain(4).push_insert("xy").push_retain(3, kBold);
  TextRope::Iter m = mixed.iter();
  EXPECT_EQ(m.next_with(1), 0u);
  EXPECT_EQ(*m.current(), TextItem::retain(3));
  EXPECT_EQ(m.next_with(4), 0u);  // the rest of the retain and one inserted element
  EXPECT_EQ(*m.current(), TextItem::replace("y"));
  EXPECT_EQ(m.next(), TextItem::replace("y"));
  EXPECT_EQ(m.next(), TextItem::retain(3, kBold));
  EXPECT_EQ(m.current(), nullptr);
  EXPECT_EQ(r.iter().next_with(6), 1u);
}

TEST(DeltaRopeDeathTest, NextWithoutCurrentItemStops) {
  TextRope r;
  TextRope::Iter it = r.iter();
  EXPECT_DEATH(it.next(), "called `Option::unwrap\\(\\)` on a `None` value");
}

TEST(DeltaRope, InsertValue) {
  struct Case {
    std::string_view name;
    std::vector<TextItem> items;
    size_t pos;
    std::vector<TextItem> expected;
  };
  const Case kCases[] = {
      {"past the end grows the last retain",
       {TextItem::retain(2)},
       5,
       {TextItem::retain(5), TextItem::replace("x")}},
      {"past the end after an insertion",
       {TextItem::replace("ab")},
       5,
       {TextItem::replace("ab"), TextItem::retain(3), TextItem::replace("x")}},
      {"at the end", {TextItem::retain(2)}, 2, {TextItem::retain(2), TextItem::replace("x")}},
      {"inside a retain",
       {TextItem::retain(4)},
       1,
       {TextItem::retain(1), TextItem::replace("x"), TextItem::retain(3)}},
      {"at an item boundary",
       {TextItem::retain(2), TextItem::retain(2, kBold)},
       2,
       {TextItem::retain(2), TextItem::replace("x"), TextItem::retain(2, kBold)}},
      {"into an empty rope", {}, 0, {TextItem::replace("x")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope r;
    for (const TextItem& item : c.items) r.push(item);
    r.insert_value(c.pos, "x");
    EXPECT_EQ(items_of(r), c.expected);
    r.tree().check_invariants();
  }
}

TEST(DeltaRope, InsertItemsAtADataPosition) {
  struct Case {
    std::string_view name;
    std::vector<TextItem> items;
    size_t pos;
    std::vector<TextItem> expected;
  };
  const std::vector<TextItem> kRun = {TextItem::replace("ab"), TextItem::replace("cd")};
  const Case kCases[] = {
      {"into an empty rope", {}, 0, kRun},
      {"inside an item",
       {TextItem::retain(4)},
       1,
       {TextItem::retain(1), TextItem::replace("ab"), TextItem::replace("cd"),
        TextItem::retain(3)}},
      {"at a boundary, after a pure deletion",
       {TextItem::retain(2), TextItem::deletion(2), TextItem::retain(2, kBold)},
       2,
       {TextItem::retain(2), TextItem::deletion(2), TextItem::replace("ab"),
        TextItem::replace("cd"), TextItem::retain(2, kBold)}},
      {"at the end",
       {TextItem::retain(2)},
       2,
       {TextItem::retain(2), TextItem::replace("ab"), TextItem::replace("cd")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope r;
    for (const TextItem& item : c.items) r.push(item);
    r.insert_items(c.pos, kRun);
    EXPECT_EQ(items_of(r), c.expected);
    r.tree().check_invariants();
  }
}

TEST(DeltaRope, BuilderNormalisesLikeThePushes) {
  DeltaRopeBuilder<TestText, TestAttr> b;
  b.retain(0).retain(2, kBold).retain(3, kBold).del(0).del(2).del(1).retain(1);
  TextRope built = std::move(b).build();
  EXPECT_EQ(items_of(built), (std::vector<TextItem>{TextItem::retain(5, kBold),
                                                    TextItem::deletion(3), TextItem::retain(1)}));

  DeltaRopeBuilder<TestText, TestAttr> ins;
  ins.insert("ab").del(2).retain(1);
  EXPECT_EQ(items_of(std::move(ins).build()),
            (std::vector<TextItem>{TextItem::replace("ab", {}, 2), TextItem::retain(1)}));
}

TEST(DeltaRope, DebugForm) {
  TextRope r;
  r.push_retain(1).push_insert("a", kBold);
  std::ostringstream os;
  os << r << " " << r.len();
  EXPECT_EQ(os.str(),
            "[Retain { len: 1, attr: {} }, Replace { value: 'a', attr: {bold: 1}, delete: 0 }] "
            "Len { data_len: 2, delta_len: 2, old_len: 1 }");
}

// Many items: the cached lengths and the position query agree with a plain walk.
TEST(DeltaRope, LargeRopeAgreesWithAWalk) {
  std::mt19937 rng(9);
  TextRope r;
  for (int i = 0; i < 5000; ++i) {
    switch (rng() % 3) {
      case 0:
        r.push_retain(1 + rng() % 5, rng() % 2 ? kBold : TestAttr{});
        break;
      case 1:
        r.push_insert(TestText(std::string(1 + rng() % 4, 'a').c_str()), kBold);
        break;
      default:
        r.push_delete(1 + rng() % 3);
        break;
    }
  }
  r.tree().check_invariants();
  std::vector<std::pair<btree::LeafHandle, size_t>> starts;  // leaf and its data start
  size_t data = 0, delta = 0, old = 0;
  for (auto it = r.begin(); it != r.end(); ++it) {
    starts.emplace_back(it.handle(), data);
    EXPECT_EQ(r.tree().prefix_sum(it.handle()), (Len{data, delta, old}));
    data += it->data_len();
    delta += it->rle_len();
    old += it->old_len();
  }
  EXPECT_EQ(r.len(), (Len{data, delta, old}));
  for (int q = 0; q < 2000; ++q) {
    size_t pos = rng() % (data + 3);
    auto at = r.query(pos);
    ASSERT_TRUE(at.has_value());
    if (pos >= data) {
      EXPECT_FALSE(at->found);
      EXPECT_EQ(at->leaf, starts.back().first);
      continue;
    }
    // The last item starting at or before pos with non-zero data length.
    size_t i = starts.size();
    while (i-- > 0) {
      if (starts[i].second <= pos && r.item(starts[i].first).data_len() > pos - starts[i].second) {
        break;
      }
    }
    EXPECT_TRUE(at->found);
    EXPECT_EQ(at->leaf, starts[i].first);
    EXPECT_EQ(at->offset, pos - starts[i].second);
  }
}

}  // namespace delta_rope_test_local
}  // namespace
}  // namespace quom::delta
