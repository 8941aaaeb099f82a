#include "quom-internal/arena/op_convert.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/parent/parent.h"

namespace quom {
namespace {
namespace op_convert_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

TEST(InnerConvertOp, TextGoesIntoTheStringArena) {
  SharedArena arena;
  arena.alloc_str_with_slice("xy");  // earlier text
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  RawListOp::Insert raw{RawListOp::Insert::Text{"abécd", 5}, 3};
  Op op = inner_convert_op(arena, RawListOp(std::move(raw)), 10, text);
  EXPECT_EQ(op.counter, 10);
  EXPECT_EQ(op.container, text);
  const auto* ins = op.content.as_list()->get_if<InnerListOp::InsertText>();
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->slice.bytes(), "abécd");
  EXPECT_EQ(ins->slice.start(), 2u);
  EXPECT_EQ(ins->slice.end(), 8u);
  EXPECT_EQ(ins->unicode_len, 5u);
  EXPECT_EQ(ins->pos, 3u);
  EXPECT_EQ(arena.extent().str_bytes, 8u);
}

TEST(InnerConvertOp, ValuesBecomeASharedSlice) {
  SharedArena arena;
  ContainerIdx list = arena.register_container(ContainerID::new_root("l", ContainerType::List));
  RawListOp::Insert raw{QuomList{int64_t{1}, int64_t{2}}, 4};
  Op op = inner_convert_op(arena, RawListOp(std::move(raw)), 0, list);
  const auto* ins = op.content.as_list()->get_if<InnerListOp::Insert>();
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->pos, 4u);
  EXPECT_EQ(debug_string(ins->slice), "ValueSlice[I64(1), I64(2)]");
  Op one = inner_convert_op(arena, RawListOp(RawListOp::Insert{QuomList{true}, 0}), 2, list);
  EXPECT_TRUE(one.content.as_list()->get_if<InnerListOp::Insert>()->slice.is_inline());
}

TEST(InnerConvertOp, OtherContentsCarryOver) {
  SharedArena arena;
  ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  Op set = inner_convert_op(arena, MapSet{"k", QuomValue(int64_t{1})}, 0, map);
  EXPECT_EQ(debug_string(set.content),
            "Map(MapSet { key: InternalString(\"k\"), value: Some(I64(1)) })");

  auto tree_op = std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{{1, 2}}});
  Op tree = inner_convert_op(arena, tree_op, 1, map);
  EXPECT_EQ(tree.content.as_tree(), tree_op.get());

  Op del = inner_convert_op(arena, RawListOp(DeleteSpanWithId{{1, 0}, {3, -2}}), 2, map);
  EXPECT_EQ(*del.content.as_list()->get_if<DeleteSpanWithId>(),
            (DeleteSpanWithId{{1, 0}, {3, -2}}));

  Op mark = inner_convert_op(
      arena,
      RawListOp(RawListOp::StyleStart{1, 4, "bold", true, TextStyleInfoFlag::from_byte(0x86)}), 3,
      map);
  const auto* start = mark.content.as_list()->get_if<InnerListOp::StyleStart>();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->end, 4u);
  EXPECT_EQ(start->info, TextStyleInfoFlag::from_byte(0x86));

  auto owned = std::make_shared<const OwnedValue>();
  Op future = inner_convert_op(arena, FutureInnerContent{{7, owned}}, 4, map);
  EXPECT_EQ(future.content.as_future()->unknown.prop, 7);
  EXPECT_EQ(future.content.as_future()->unknown.value.get(), owned.get());
  EXPECT_EQ(arena.extent().str_bytes, 0u);
}

TEST(RegisterContainerAndParentLink, ChildrenGetTheOpsContainerAsParent) {
  SharedArena arena;
  ContainerIdx list = arena.register_container(ContainerID::new_root("l", ContainerType::List));
  const ContainerID a = ContainerID::Normal{7, 10, ContainerType::Text};
  const ContainerID b = ContainerID::Normal{7, 11, ContainerType::Map};
  Op op = inner_convert_op(
      arena, RawListOp(RawListOp::Insert{QuomList{QuomValue(a), QuomValue(b)}, 0}), 10, list);
  ASSERT_THAT(parent::register_container_and_parent_link(arena, op), IsOk());
  for (const ContainerID& child : {a, b}) {
    std::optional<ContainerIdx> idx = arena.id_to_idx(child);
    ASSERT_TRUE(idx.has_value());
    EXPECT_EQ(arena.get_registered_parent(*idx), ParentLink(list));
    EXPECT_EQ(arena.get_depth(*idx), 2);
  }
  ArenaExtent before = arena.extent();
  ASSERT_THAT(parent::register_container_and_parent_link(arena, op), IsOk());
  EXPECT_EQ(arena.extent(), before);
  EXPECT_EQ(arena.get_registered_parent(*arena.id_to_idx(a)), ParentLink(list));
}

TEST(RegisterContainerAndParentLink, TreeCreateRegistersTheNodeMap) {
  SharedArena arena;
  ContainerIdx tree = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  auto create = std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{{7, 3}, std::nullopt, {}}});
  ASSERT_THAT(parent::register_container_and_parent_link(arena, Op{3, tree, create}), IsOk());
  auto idx = arena.id_to_idx(ContainerID::Normal{7, 3, ContainerType::Map});
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(arena.get_registered_parent(*idx), ParentLink(tree));
}

// Ops come from received history too: running out of container room is an error, not a stop.
TEST(RegisterContainerAndParentLink, ContainerLimitIsAnError) {
  SharedArena arena = SharedArena::with_container_limit(2);
  ContainerIdx list = arena.register_container(ContainerID::new_root("l", ContainerType::List));
  QuomList children{QuomValue(ContainerID::Normal{7, 0, ContainerType::Map}),
                    QuomValue(ContainerID::Normal{7, 1, ContainerType::Map})};
  Op op = inner_convert_op(arena, RawListOp(RawListOp::Insert{children, 0}), 0, list);
  EXPECT_THAT(parent::register_container_and_parent_link(arena, op),
              IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_TRUE(arena.id_to_idx(ContainerID::Normal{7, 0, ContainerType::Map}).has_value());
  EXPECT_FALSE(arena.id_to_idx(ContainerID::Normal{7, 1, ContainerType::Map}).has_value());
}

}  // namespace op_convert_test_local
}  // namespace
}  // namespace quom
