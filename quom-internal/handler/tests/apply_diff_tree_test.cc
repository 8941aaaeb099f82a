#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/movable_list_apply_delta.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace apply_diff_tree_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::open_txn;

using Ids = std::unordered_set<ContainerID>;

int64_t next_counter(const QuomDoc& doc) {
  auto slot = open_txn(doc);
  return (*slot)->next_counter;
}

ContainerID meta(TreeID node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

TreeDiffItem move_to(TreeID target, TreeParentId parent) {
  return {target,
          TreeExternalDiff::Move{std::move(parent), 0, FractionalIndex(), TreeParentId::Root{}, 0}};
}

TEST(ApplyDiffTree, DeletedNodesComeBackUnderNewIdsThatLaterItemsReach) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("tr");
  TreeID a{}, b{}, gone{};
  {
    auto slot = open_txn(doc);
    a = tree.create_with_txn(**slot, TreeParentId::Root{}, 0).value();
    b = tree.create_with_txn(**slot, TreeParentId::Root{}, 1).value();
    gone = tree.create_with_txn(**slot, TreeParentId::Root{}, 2).value();
  }
  ASSERT_THAT(tree.delete_(a), IsOk());
  ASSERT_THAT(tree.delete_(gone), IsOk());
  const TreeID fresh = tree.__internal__next_tree_id().value();

  ContainerRemap remap;
  Ids reattached;
  // The Move of deleted a re-creates it under the root.
  TreeDiff first;
  first.diff.push_back(move_to(a, TreeParentId::Root{}));
  ASSERT_THAT(handler::apply_diff(Handler(tree), Diff(std::move(first)), remap, reattached),
              IsOk());
  EXPECT_EQ(remap, (ContainerRemap{{meta(a), meta(fresh)}}));
  EXPECT_THAT(tree.is_node_deleted(fresh), IsOkAndHolds(false));
  EXPECT_EQ(tree.get_node_parent(fresh), TreeParentId(TreeParentId::Root{}));
  EXPECT_THAT(tree.is_node_deleted(a), IsOkAndHolds(true));

  // Later items naming a reach the new node; a Delete of a deleted node makes no op.
  const int64_t before = next_counter(doc);
  TreeDiff later;
  later.diff.push_back(move_to(a, TreeParentId(b)));
  later.diff.push_back({gone, TreeExternalDiff::Delete{TreeParentId::Root{}, 2}});
  ASSERT_THAT(handler::apply_diff(Handler(tree), Diff(std::move(later)), remap, reattached),
              IsOk());
  EXPECT_EQ(tree.get_node_parent(fresh), TreeParentId(b));
  EXPECT_EQ(next_counter(doc), before + 1);
  EXPECT_THAT(tree.is_node_deleted(gone), IsOkAndHolds(true));

  // A node under a remapped parent lands under the new node; a Delete reaches it by its old id.
  TreeDiff child;
  const TreeID never{99, 0};
  const TreeID child_id = tree.__internal__next_tree_id().value();
  child.diff.push_back({never, TreeExternalDiff::Create{TreeParentId(a), 0, FractionalIndex()}});
  ASSERT_THAT(handler::apply_diff(Handler(tree), Diff(std::move(child)), remap, reattached),
              IsOk());
  EXPECT_EQ(tree.get_node_parent(child_id), TreeParentId(fresh));
  EXPECT_EQ(remap.at(meta(never)), meta(child_id));
  TreeDiff del;
  del.diff.push_back({never, TreeExternalDiff::Delete{TreeParentId(a), 0}});
  ASSERT_THAT(handler::apply_diff(Handler(tree), Diff(std::move(del)), remap, reattached), IsOk());
  EXPECT_THAT(tree.is_node_deleted(child_id), IsOkAndHolds(true));
  EXPECT_TRUE(reattached.empty());
}

TEST(ApplyDiffTree, ALiveNodeIsMovedNotReCreated) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("tr");
  TreeID a{}, b{};
  {
    auto slot = open_txn(doc);
    a = tree.create_with_txn(**slot, TreeParentId::Root{}, 0).value();
    b = tree.create_with_txn(**slot, TreeParentId::Root{}, 1).value();
  }
  ContainerRemap remap;
  Ids reattached;
  TreeDiff diff;
  diff.diff.push_back({a, TreeExternalDiff::Create{TreeParentId(b), 0, FractionalIndex()}});
  ASSERT_THAT(handler::apply_diff(Handler(tree), Diff(std::move(diff)), remap, reattached), IsOk());
  EXPECT_EQ(tree.get_node_parent(a), TreeParentId(b));
  EXPECT_TRUE(remap.empty());
}

TEST(ApplyDiffMovableList, ListDiffsGoThroughApplyDelta) {
  QuomDoc doc;
  const MovableListHandler list = *doc.try_get_movable_list("ml");
  for (const char* v : {"a", "b", "c"}) {
    ASSERT_THAT(list.insert(list.len(), QuomValue(v)), IsOk());
  }
  const ContainerID old_child = ContainerID::new_normal({9, 4}, ContainerType::Text);
  ListDiff d;
  d.push_retain(1);
  d.push_insert(delta::ListDeltaValue<ValueOrHandler>{ValueOrHandler(QuomValue("x")),
                                                      ValueOrHandler(QuomValue(old_child))});
  d.push_delete(1);
  ContainerRemap remap;
  Ids reattached;
  ASSERT_THAT(handler::apply_diff(Handler(list), Diff(std::move(d)), remap, reattached), IsOk());
  ASSERT_EQ(list.len(), 4u);
  EXPECT_EQ(list.get(0), QuomValue("a"));
  EXPECT_EQ(list.get(1), QuomValue("x"));
  ASSERT_TRUE(remap.contains(old_child));
  EXPECT_EQ(list.get(2), QuomValue(remap.at(old_child)));
  EXPECT_EQ(list.get(3), QuomValue("c"));
}

}  // namespace apply_diff_tree_test_local
}  // namespace
}  // namespace quom
