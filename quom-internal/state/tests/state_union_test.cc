// The container state union: the kind each container index gets, and the forwarding of the
// container-state operations.
#include "quom-internal/state/state.h"

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace state_union_test_local {

using ::quom::testing::IsOk;
using state_test::TestDoc;
using state_test::unused_op;

SharedStyleConfig style_config() {
  return std::make_shared<sync::RwLock<StyleConfigMap>>(StyleConfigMap::default_rich_text_config());
}

// Three numberings of the kinds meet here: the byte code inside a container index, the
// declaration order of ContainerType, and the union's own order.
TEST(StateUnionTest, EachKindGetsItsEmptyStateInUnionOrder) {
  struct Case {
    ContainerType type;
    uint8_t byte_code;
    uint8_t declaration_index;
    StateKind kind;
    uint8_t union_index;
  };
  const Case cases[] = {
      {ContainerType::List, 1, 2, StateKind::kList, 0},
      {ContainerType::MovableList, 4, 3, StateKind::kMovableList, 1},
      {ContainerType::Map, 0, 1, StateKind::kMap, 2},
      {ContainerType::Text, 2, 0, StateKind::kRichtext, 3},
      {ContainerType::Tree, 3, 4, StateKind::kTree, 4},
      {ContainerType::Unknown(9), 9, 9, StateKind::kUnknown, 5},
  };
  TestDoc doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.type));
    EXPECT_EQ(c.type.to_byte_code(), c.byte_code);
    EXPECT_EQ(c.type.to_declaration_index(), c.declaration_index);
    EXPECT_EQ(static_cast<uint8_t>(c.kind), c.union_index);
    const ContainerIdx idx = ContainerIdx::from_index_and_type(3, c.type);
    State s = create_state_(idx, style_config(), 42);
    EXPECT_EQ(s.kind(), c.kind);
    EXPECT_EQ(s.idx(), idx);
    EXPECT_EQ(s.is_state_empty(), c.kind != StateKind::kUnknown);
    EXPECT_EQ(s.get_value(), c.type.default_value());
    EXPECT_TRUE(s.to_diff(doc.doc).is_empty());
    EXPECT_TRUE(s.get_child_containers().empty());
  }
  EXPECT_EQ(
      create_state_(ContainerIdx::from_index_and_type(0, ContainerType::Tree), style_config(), 42)
          .as<TreeState>()
          ->peer(),
      42u);
}

TEST(StateUnionTest, UnknownKindTakesOnlyUnknownDiffs) {
  TestDoc doc;
  State s = create_state_(ContainerIdx::from_index_and_type(0, ContainerType::Unknown(9)),
                          style_config(), 1);
  ASSERT_TRUE(s.is_unknown());
  EXPECT_FALSE(s.is_state_empty());
  EXPECT_EQ(s.get_value(), QuomValue());
  EXPECT_TRUE(s.to_diff(doc.doc).is_unknown());
  EXPECT_THAT(s.validate_diff(UnknownInternalDiff{}), IsOk());
  EXPECT_THAT(s.apply_diff(UnknownInternalDiff{}, doc.ctx(DiffMode::kImport)), IsOk());
  EXPECT_TRUE(
      s.apply_diff_and_convert(UnknownInternalDiff{}, doc.ctx(DiffMode::kImport)).is_unknown());
  EXPECT_FALSE(s.contains_child(state_test::child(1)));
  EXPECT_EQ(s.get_child_index(state_test::child(1)), std::nullopt);
  EXPECT_DEATH((void)s.apply_diff(MapDelta{}, doc.ctx(DiffMode::kImport)),
               "a container of unknown kind cannot apply Map");
  EXPECT_DEATH(
      (void)s.apply_local_op(
          state_test::raw_op(s.idx(), ID{1, 0}, 0, MapSet{InternalString("k"), 1}), unused_op()),
      "cannot apply a local op");
}

TEST(StateUnionTest, OperationsReachTheKind) {
  TestDoc doc;
  const ContainerIdx tree_idx = doc.root("tree", ContainerType::Tree);
  State tree = create_state_(tree_idx, style_config(), 1);
  const TreeID node{5, 0};
  auto create = std::make_shared<const TreeOp>(
      TreeOp{TreeOp::Create{node, std::nullopt, FractionalIndex::from_bytes({0x80})}});
  ASSERT_THAT(tree.apply_local_op(state_test::raw_op(tree_idx, ID{5, 0}, 3, create), unused_op()),
              IsOk());
  const ContainerID meta = ContainerID::new_normal(node.id(), ContainerType::Map);
  EXPECT_TRUE(tree.contains_child(meta));
  EXPECT_EQ(tree.get_child_index(meta), Index(node));
  EXPECT_EQ(tree.get_child_containers(), std::vector<ContainerID>{meta});
  EXPECT_EQ(tree.get_value(), tree.as<TreeState>()->get_value());
  EXPECT_EQ(tree.as<MapState>(), nullptr);
  TreeDelta move{{TreeDeltaItem{
      node, TreeInternalDiff::Delete{TreeParentId::Deleted{}, std::nullopt}, IdFull{5, 4, 1}}}};
  const Diff d = tree.apply_diff_and_convert(std::move(move), doc.ctx(DiffMode::kImport));
  ASSERT_NE(d.as_tree(), nullptr);
  EXPECT_EQ(d.as_tree()->diff.size(), 1u);
  EXPECT_FALSE(tree.contains_child(meta));

  const ContainerIdx map_idx = doc.root("map", ContainerType::Map);
  State map = create_state_(map_idx, style_config(), 1);
  MapDelta set;
  set.updated.emplace(InternalString("k"), MapValue{QuomValue(1), 1, 1});
  EXPECT_THAT(map.validate_diff(set), IsOk());
  ASSERT_THAT(map.apply_diff(std::move(set), doc.ctx(DiffMode::kImport)), IsOk());
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"k", 1}}));
  EXPECT_FALSE(map.is_state_empty());
}

}  // namespace state_union_test_local
}  // namespace
}  // namespace quom
