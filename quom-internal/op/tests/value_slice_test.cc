#include "quom-internal/op/value_slice.h"

#include <vector>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace value_slice_test_local {

QuomList ints(const std::vector<int64_t>& v) {
  QuomList out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = QuomValue(v[i]);
  return out;
}

QuomList values_of(const ValueSlice& s) {
  return QuomList(s.values().begin(), s.values().end());
}

TEST(ValueSlice, FromValuesPicksTheForm) {
  ValueSlice one = ValueSlice::from_values(ints({7}));
  EXPECT_TRUE(one.is_inline());
  EXPECT_EQ(one.len(), 1u);
  ValueSlice none = ValueSlice::from_values({});
  ASSERT_NE(none.shared(), nullptr);
  EXPECT_EQ(none.len(), 0u);
  ValueSlice three = ValueSlice::from_values(ints({1, 2, 3}));
  ASSERT_NE(three.shared(), nullptr);
  EXPECT_EQ(three.len(), 3u);
  EXPECT_EQ(debug_string(three), "ValueSlice[I64(1), I64(2), I64(3)]");
}

TEST(ValueSlice, SlicesShareTheList) {
  ValueSlice s = ValueSlice::from_values(ints({1, 2, 3, 4}));
  ValueSlice mid = s.slice(1, 3);
  EXPECT_TRUE(mid.shared()->list.ptr_eq(s.shared()->list));
  EXPECT_EQ(mid.shared()->start, 1u);
  EXPECT_EQ(mid.shared()->end, 3u);
  EXPECT_EQ(values_of(mid), ints({2, 3}));

  ValueSlice one(QuomValue("x"));
  EXPECT_TRUE(one.slice(0, 1).is_inline());
  EXPECT_EQ(one.slice(1, 1).len(), 0u);
  EXPECT_EQ(one.slice(0, 0).len(), 0u);
}

TEST(ValueSlice, AdjacentRangesOfOneListWiden) {
  ValueSlice s = ValueSlice::from_values(ints({1, 2, 3, 4}));
  ValueSlice a = s.slice(0, 2);
  ValueSlice b = s.slice(2, 4);
  ASSERT_TRUE(a.is_mergable(b));
  a.merge(b);
  EXPECT_TRUE(a.shared()->list.ptr_eq(s.shared()->list));
  EXPECT_EQ(values_of(a), ints({1, 2, 3, 4}));
  // Not adjacent, and the list is held by others: no merge.
  EXPECT_FALSE(s.slice(0, 1).is_mergable(s.slice(2, 3)));
}

TEST(ValueSlice, SoleHolderGrowsItsListInPlace) {
  ValueSlice a = ValueSlice::from_values(ints({1, 2}));
  const QuomList* list = a.shared()->list.get();
  ValueSlice b = ValueSlice::from_values(ints({3, 4}));
  ASSERT_TRUE(a.is_mergable(b));
  a.merge(b);
  EXPECT_EQ(a.shared()->list.get(), list);
  EXPECT_EQ(values_of(a), ints({1, 2, 3, 4}));
  a.merge(ValueSlice(QuomValue(int64_t{5})));
  EXPECT_EQ(a.shared()->list.get(), list);
  EXPECT_EQ(values_of(a), ints({1, 2, 3, 4, 5}));
}

TEST(ValueSlice, SharedListIsNeverChangedUnderAnotherHolder) {
  ValueSlice a = ValueSlice::from_values(ints({1, 2}));
  ValueSlice other = a;  // a second holder
  EXPECT_FALSE(a.is_mergable(ValueSlice::from_values(ints({3, 4}))));
  // An inline head merges into a new list.
  ValueSlice one(QuomValue(int64_t{0}));
  ASSERT_TRUE(one.is_mergable(a));
  one.merge(a);
  EXPECT_EQ(values_of(one), ints({0, 1, 2}));
  EXPECT_FALSE(one.shared()->list.ptr_eq(a.shared()->list));
  EXPECT_EQ(values_of(other), ints({1, 2}));
  // A slice that does not end at its list's end cannot grow in place either.
  ValueSlice c = ValueSlice::from_values(ints({1, 2, 3}));
  ValueSlice head = c.slice(0, 2);
  c = head;
  EXPECT_FALSE(c.is_mergable(ValueSlice::from_values(ints({9, 9}))));
}

TEST(ValueSlice, PendingRangeShowsOnlyItsRange) {
  auto list = CowPtr<QuomList>::make(ints({1}));
  ValueSlice s = ValueSlice::from_shared(list, 0, 3);
  EXPECT_TRUE(s.is_pending());
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(debug_string(s), "ValueSlice { pending: 0..3 }");
  EXPECT_FALSE(ValueSlice::from_shared(list, 0, 1).is_pending());
}

TEST(ValueSliceDeathTest, SlicingPastTheEndStops) {
  ValueSlice s = ValueSlice::from_values(ints({1, 2}));
  EXPECT_DEATH((void)s.slice(1, 3), "assertion failed: from <= to && to <= self.len\\(\\)");
  EXPECT_DEATH((void)s.slice(2, 1), "assertion failed: from <= to && to <= self.len\\(\\)");
  EXPECT_DEATH((void)ValueSlice(QuomValue()).slice(0, 2),
               "assertion failed: from <= to && to <= self.len\\(\\)");
}

}  // namespace value_slice_test_local
}  // namespace
}  // namespace quom
