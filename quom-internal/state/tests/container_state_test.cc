// What every container state here answers alike.
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/map_state.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace container_state_test_local {

using ::quom::testing::IsOk;
using state_test::child;
using state_test::TestDoc;

template <class S>
struct Kind;

template <>
struct Kind<MapState> {
  static constexpr ContainerType kType = ContainerType::Map;
  static InternalDiff diff() {
    MapDelta d;
    d.updated.emplace("a", MapValue{QuomValue(child(1)), 1, 1});
    d.updated.emplace("b", MapValue{QuomValue("x"), 2, 1});
    d.updated.emplace("c", MapValue{std::nullopt, 3, 1});
    return d;
  }
  static bool same(const MapState& a, const MapState& b) {
    return entries(a) == entries(b) && a.live_count() == b.live_count() &&
           a.get_child_containers() == b.get_child_containers();
  }
  static std::vector<std::pair<std::string, MapValue>> entries(const MapState& m) {
    std::vector<std::pair<std::string, MapValue>> out;
    m.entries().for_each(
        [&](const InternalString& k, const MapValue& v) { out.emplace_back(k.str(), v); });
    return out;
  }
};

template <>
struct Kind<ListState> {
  static constexpr ContainerType kType = ContainerType::List;
  static InternalDiff diff() {
    ListRawDelta d;
    d.push(ListRawDelta::Item::Insert{
        SliceWithId{ValueSlice::from_values(QuomList{1, child(1), 3, 4, 5, 6}), std::nullopt,
                    IdFull{1, 0, 0}}});
    return d;
  }
  static bool same(const ListState& a, const ListState& b) {
    return std::equal(a.entries().begin(), a.entries().end(), b.entries().begin(),
                      b.entries().end()) &&
           a.get_child_containers() == b.get_child_containers();
  }
};

template <class S>
struct ContainerStateTest : ::testing::Test {
  TestDoc t;
  ContainerIdx idx = t.root("c", Kind<S>::kType);
};

using Kinds = ::testing::Types<MapState, ListState>;
TYPED_TEST_SUITE(ContainerStateTest, Kinds);

TYPED_TEST(ContainerStateTest, AnEmptyStateIsAnEmptyDiffOfItsKind) {
  TypeParam s(this->idx);
  EXPECT_TRUE(s.is_state_empty());
  Diff d = s.to_diff(this->t.doc);
  EXPECT_TRUE(d.is_empty());
  if constexpr (std::is_same_v<TypeParam, MapState>) {
    EXPECT_NE(d.as_map(), nullptr);
  } else {
    EXPECT_NE(d.as_list(), nullptr);
  }
}

TYPED_TEST(ContainerStateTest, ApplyingWithAndWithoutConversionLeavesEqualStates) {
  for (DiffMode mode : {DiffMode::kCheckout, DiffMode::kImport, DiffMode::kLinear}) {
    SCOPED_TRACE(diff_mode_name(mode));
    TypeParam a(this->idx);
    TypeParam b(this->idx);
    ASSERT_THAT(a.validate_diff(Kind<TypeParam>::diff()), IsOk());
    ASSERT_THAT(a.apply_diff(Kind<TypeParam>::diff(), this->t.ctx(mode)), IsOk());
    Diff reported = b.apply_diff_and_convert(Kind<TypeParam>::diff(), this->t.ctx(mode));
    EXPECT_FALSE(reported.is_empty());
    EXPECT_TRUE(Kind<TypeParam>::same(a, b));
    EXPECT_FALSE(a.is_state_empty());
    EXPECT_TRUE(a.contains_child(child(1)));
  }
}

TYPED_TEST(ContainerStateTest, AChildNeverHeldHasNoIndex) {
  TypeParam s(this->idx);
  ASSERT_THAT(s.apply_diff(Kind<TypeParam>::diff(), this->t.ctx(DiffMode::kLinear)), IsOk());
  EXPECT_EQ(s.get_child_index(child(2)), std::nullopt);
  EXPECT_FALSE(s.contains_child(child(2)));
  EXPECT_TRUE(s.get_child_index(child(1)).has_value());
}

TYPED_TEST(ContainerStateTest, AGoneDocumentStopsTheProcess) {
  TypeParam s(this->idx);
  std::weak_ptr<QuomDocInner> gone = std::make_shared<QuomDocInner>();
  EXPECT_DEATH(s.to_diff(gone), "the document is gone");
  EXPECT_DEATH(
      s.apply_diff_and_convert(Kind<TypeParam>::diff(), ApplyContext{gone, DiffMode::kLinear}),
      "the document is gone");
}

}  // namespace container_state_test_local
}  // namespace
}  // namespace quom
