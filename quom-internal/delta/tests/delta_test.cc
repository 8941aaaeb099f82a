#include "quom-internal/delta/delta.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quom-internal/delta/movable_list_delta.h"
#include "quom-internal/delta/slice_with_id.h"

namespace quom {
namespace {
namespace delta_test_local {

using Item = Delta<SliceWithId>::Item;

// A shared list of ten values that every test slice below is cut from.
const ValueSlice& list_l() {
  static const ValueSlice* l = [] {
    QuomList values(10);
    for (size_t i = 0; i < values.size(); ++i) values[i] = QuomValue(static_cast<int64_t>(i));
    return new ValueSlice(ValueSlice::from_values(std::move(values)));
  }();
  return *l;
}

// Values [from, to) of `of`, made by peer 1 with counter and Lamport `id` for the first value.
Item insert(size_t from, size_t to, int id, const ValueSlice& of = list_l()) {
  return Item::Insert{
      SliceWithId{of.slice(from, to), std::nullopt, IdFull{1, static_cast<Lamport>(id), id}}};
}

Item single(int id) {
  return Item::Insert{
      SliceWithId{QuomValue(int64_t{42}), std::nullopt, IdFull{1, static_cast<Lamport>(id), id}}};
}

// "R2 I0-4@5 D3": retains, deletes, and inserts as their range and first counter ("Iv@5" for a
// single plain value).
std::string shape(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    if (!out.empty()) out += " ";
    if (const auto* r = item.as_retain()) {
      out += fmt::format("R{}", r->retain);
    } else if (const auto* d = item.as_delete()) {
      out += fmt::format("D{}", d->delete_len);
    } else {
      const SliceWithId& s = item.as_insert()->insert;
      const auto* slice = std::get_if<ValueSlice>(&s.values);
      if (slice == nullptr) {
        out += fmt::format("Iv@{}", s.id.counter);
      } else {
        out += fmt::format("I{}-{}@{}", slice->shared()->start, slice->shared()->end, s.id.counter);
      }
    }
  }
  return out;
}

TEST(Delta, PushNormalises) {
  ValueSlice other_list = ValueSlice::from_values(QuomList(10));
  struct Case {
    std::string_view name;
    std::vector<Item> pushes;
    std::string_view want;
  };
  const Case kCases[] = {
      {"retains add up", {Item::Retain{3}, Item::Retain{2}}, "R5"},
      {"deletes add up", {Item::Delete{1}, Item::Delete{4}}, "D5"},
      {"insert goes before a trailing delete",
       {Item::Retain{2}, Item::Delete{3}, insert(0, 2, 5)},
       "R2 I0-2@5 D3"},
      {"insert before a lone delete", {Item::Delete{3}, insert(0, 2, 5)}, "I0-2@5 D3"},
      {"continuing inserts merge", {insert(0, 2, 5), insert(2, 4, 7)}, "I0-4@5"},
      {"a gap in the ids", {insert(0, 2, 5), insert(2, 4, 8)}, "I0-2@5 I2-4@8"},
      {"another list", {insert(0, 2, 5), insert(2, 4, 7, other_list)}, "I0-2@5 I2-4@7"},
      {"a plain single value", {insert(0, 2, 5), single(7)}, "I0-2@5 Iv@7"},
      {"a plain single value first", {single(5), insert(0, 2, 6)}, "Iv@5 I0-2@6"},
      {"not adjacent in the list", {insert(0, 2, 5), insert(3, 4, 7)}, "I0-2@5 I3-4@7"},
      {"insert, delete, continuing insert",
       {insert(0, 2, 5), Item::Delete{2}, insert(2, 4, 7)},
       "I0-4@5 D2"},
      {"retain, delete, insert: the insert sits between",
       {Item::Retain{1}, Item::Delete{2}, insert(0, 2, 5), insert(2, 3, 7)},
       "R1 I0-3@5 D2"},
      {"insert after retain", {Item::Retain{1}, insert(0, 1, 5)}, "R1 I0-1@5"},
      {"retain after delete", {Item::Delete{1}, Item::Retain{1}}, "D1 R1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Delta<SliceWithId> d;
    for (const Item& item : c.pushes) d.push(item);
    EXPECT_EQ(shape(d.vec()), c.want);
  }
}

TEST(Delta, MergedInsertKeepsTheFirstIds) {
  Delta<SliceWithId> d;
  Item first = insert(0, 2, 5);
  first.as_insert()->insert.elem_id = CompactIdLp(1, 3);
  d.push(first);
  d.push(insert(2, 4, 7));
  ASSERT_EQ(d.size(), 1u);
  const SliceWithId& s = d.vec()[0].as_insert()->insert;
  EXPECT_EQ(s.id, (IdFull{1, 5, 5}));
  EXPECT_EQ(s.elem_id, CompactIdLp(1, 3));
  EXPECT_EQ(s.len(), 4u);
}

TEST(Delta, IteratorSplitsItemsAndRetainsPastTheEnd) {
  Delta<SliceWithId> d;
  d.push(insert(0, 5, 10));
  DeltaIterator<SliceWithId> it = std::move(d).into_op_iter();
  Item other = Item::Delete{4};
  Item a = it.next_with_ref(2, other);
  EXPECT_EQ(shape({a}), "I0-2@10");
  EXPECT_EQ(a.as_insert()->insert.id, (IdFull{1, 10, 10}));
  Item b = it.next_with_ref(10, other);
  EXPECT_EQ(shape({b}), "I2-5@12");
  EXPECT_EQ(b.as_insert()->insert.id, (IdFull{1, 12, 12}));
  EXPECT_FALSE(it.has_next());
  EXPECT_EQ(shape({it.next_with_ref(1, other)}), "R4");
}

TEST(Delta, IteratorSplitsRetainsAndDeletes) {
  Delta<SliceWithId> d;
  d.push(Item::Retain{5});
  d.push(Item::Delete{3});
  DeltaIterator<SliceWithId> it = std::move(d).into_op_iter();
  Item other = Item::Retain{1};
  EXPECT_EQ(shape({it.next_with_ref(2, other)}), "R2");
  EXPECT_EQ(shape({it.next_with_ref(3, other)}), "R3");
  EXPECT_EQ(shape({it.next_with_ref(1, other)}), "D1");
  EXPECT_EQ(it.peek()->len(), 2u);
  EXPECT_EQ(shape({it.next_with_ref(5, other)}), "D2");
  EXPECT_EQ(it.peek(), nullptr);
}

TEST(Delta, TakeMovesTheIdsAndDropsTheElemId) {
  SliceWithId s{list_l().slice(0, 5), CompactIdLp(2, 9), IdFull{1, 20, 10}};
  SliceWithId head = s.take(3);
  EXPECT_EQ(head.len(), 3u);
  EXPECT_EQ(head.elem_id, std::nullopt);
  EXPECT_EQ(head.id, (IdFull{1, 20, 10}));
  EXPECT_EQ(s.len(), 2u);
  EXPECT_EQ(s.elem_id, CompactIdLp(2, 9));
  EXPECT_EQ(s.id, (IdFull{1, 23, 13}));
}

TEST(Delta, DebugText) {
  Delta<SliceWithId> d;
  d.push(Item::Retain{2});
  d.push(Item::Insert{SliceWithId{QuomValue(true), std::nullopt, IdFull{1, 2, 3}}});
  d.push(Item::Delete{1});
  EXPECT_EQ(debug_string(d),
            "Delta { vec: [Retain { retain: 2, attributes: () }, Insert { insert: SliceWithId { "
            "values: Bool(true), elem_id: None, id: IdFull { peer: 1, lamport: 2, counter: 3 } }, "
            "attributes: () }, Delete { delete: 1, attributes: () }] }");
}

// The movable-list instance: its inserts never merge, and split like any other.
TEST(Delta, IdListInstance) {
  using IdItem = Delta<IdFullList>::Item;
  Delta<IdFullList> d;
  d.push(IdItem::Insert{IdFullList{{IdFull{1, 0, 0}, IdFull{1, 1, 1}}}});
  d.push(IdItem::Insert{IdFullList{{IdFull{1, 2, 2}}}});
  d.push(IdItem::Delete{1});
  d.push(IdItem::Insert{IdFullList{{IdFull{2, 0, 0}}}});
  ASSERT_EQ(d.size(), 4u);
  EXPECT_TRUE(d.vec()[2].is_insert());
  EXPECT_TRUE(d.vec()[3].is_delete());
  DeltaIterator<IdFullList> it = std::move(d).into_op_iter();
  IdItem first = it.next_with_ref(1, IdItem(IdItem::Retain{1}));
  EXPECT_EQ(first.as_insert()->insert.ids.size(), 1u);
  EXPECT_EQ(it.peek()->as_insert()->insert.ids.front(), (IdFull{1, 1, 1}));
}

TEST(DeltaDeathTest, TakeFromASingleValueOrPastTheEndStops) {
  SliceWithId plain{QuomValue(true), std::nullopt, IdFull{}};
  EXPECT_DEATH((void)plain.take(1), "not implemented");
  SliceWithId s{list_l().slice(0, 2), std::nullopt, IdFull{}};
  EXPECT_DEATH((void)s.take(3), "assertion failed: from <= to && to <= self.len\\(\\)");
}

}  // namespace delta_test_local
}  // namespace
}  // namespace quom
