#include "quom-internal/history_cache/tree_cache_for_diff.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/history_cache/tree_parent_to_children_cache.h"

namespace quom {
namespace {
namespace tree_cache_for_diff_test_local {

constexpr TreeID kX{1, 0}, kZ{1, 1}, kY{2, 5}, kNever{9, 9};

FractionalIndex pos(uint8_t byte) {
  return FractionalIndex::from_bytes({byte});
}

MoveLamportAndID move(TreeOp op, IdFull id) {
  return MoveLamportAndID{std::make_shared<const TreeOp>(std::move(op)), id, false};
}
TreeOp create(TreeID node, std::optional<TreeID> parent) {
  return TreeOp{TreeOp::Create{node, parent, pos(0x80)}};
}
TreeOp mov(TreeID node, std::optional<TreeID> parent) {
  return TreeOp{TreeOp::Move{node, parent, pos(0x81)}};
}

// Each move is applied after the ones before it, at Lamport time its index.
TEST(TreeCacheForDiff, AMoveTakesEffectOnlyOnExistingNodesAndWithoutACycle) {
  struct Case {
    std::string_view name;
    TreeOp op;
    Counter counter;  // of the op, by peer 1
    bool effective;
  };
  const Case kCases[] = {
      {"a create under itself", create(kX, kX), 0, false},
      {"a move of a node never created", mov(kY, std::nullopt), 7, false},
      {"a delete of a node never created", TreeOp{TreeOp::Delete{kNever}}, 8, false},
      {"a create whose id is not its node's", create(kY, std::nullopt), 9, false},
      {"its own create, at the root", create(kX, std::nullopt), 0, true},
      {"a move under a node never created", mov(kX, kNever), 10, false},
      {"a move under itself", mov(kX, kX), 11, false},
      {"a create under an existing node", create(kZ, kX), 1, true},
      {"a move under its own descendant", mov(kX, kZ), 12, false},
      {"a delete of an existing node", TreeOp{TreeOp::Delete{kX}}, 13, true},
      {"a move under a deleted node", mov(kZ, kX), 14, true},
      {"a move under the reserved deleted-root id", mov(kZ, kDeletedTreeRoot), 15, true},
  };
  TreeCacheForDiff cache;
  Lamport lamport = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.apply(move(c.op, IdFull{1, lamport++, c.counter})), c.effective);
  }
  EXPECT_EQ(cache.max_lamport(), lamport - 1);
  EXPECT_EQ(cache.vv(), (VersionVector{{1, 16}}));
  EXPECT_EQ(cache.parent_of(kX), TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(cache.parent_of(kZ), TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(cache.parent_of(kY), TreeParentId(TreeParentId::Unexist{}));
}

TEST(TreeCacheForDiff, ParentsDeletionAndAncestors) {
  TreeCacheForDiff cache;
  ASSERT_TRUE(cache.apply(move(create(kX, std::nullopt), IdFull{1, 0, 0})));
  ASSERT_TRUE(cache.apply(move(create(kZ, kX), IdFull{1, 1, 1})));
  ASSERT_TRUE(cache.apply(move(mov(kZ, kX), IdFull{1, 3, 3})));
  // Unknown: no parent, no position, the empty id.
  const ParentWithId none = cache.get_parent_with_id(kNever);
  EXPECT_EQ(none.parent, TreeParentId(TreeParentId::Unexist{}));
  EXPECT_FALSE(none.position.has_value());
  EXPECT_EQ(none.id, (IdFull{std::numeric_limits<PeerID>::max(), 0, 0}));
  const ParentWithId z = cache.get_parent_with_id(kZ);
  EXPECT_EQ(z.parent, TreeParentId(kX));
  EXPECT_EQ(z.position, pos(0x81));
  EXPECT_EQ(z.id, (IdFull{1, 3, 3}));

  EXPECT_TRUE(cache.is_ancestor_of(kX, kZ));
  EXPECT_TRUE(cache.is_ancestor_of(kX, kX));
  EXPECT_FALSE(cache.is_ancestor_of(kZ, kX));
  EXPECT_FALSE(cache.is_ancestor_of(kNever, kZ));
  EXPECT_FALSE(cache.is_ancestor_of(kX, TreeParentId::Root{}));
  EXPECT_FALSE(cache.is_parent_deleted(kZ));

  ASSERT_TRUE(cache.apply(move(TreeOp{TreeOp::Delete{kX}}, IdFull{1, 4, 4})));
  EXPECT_TRUE(cache.is_parent_deleted(kZ));
  EXPECT_TRUE(cache.is_parent_deleted(TreeParentId::Deleted{}));
  EXPECT_FALSE(cache.is_parent_deleted(TreeParentId::Root{}));
  EXPECT_FALSE(cache.is_parent_deleted(TreeParentId::Unexist{}));

  // Taking the delete back: X is under the root again; the move is gone from the set.
  std::optional<MoveLamportAndID> taken = cache.take(kX, 4, 1);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->effective);
  EXPECT_FALSE(cache.take(kX, 4, 1).has_value());
  EXPECT_FALSE(cache.take(kNever, 0, 1).has_value());
  EXPECT_EQ(cache.parent_of(kX), TreeParentId(TreeParentId::Root{}));
  EXPECT_FALSE(cache.is_parent_deleted(kZ));
}

TEST(TreeParentToChildrenCache, FilesNodesUnderTheirParentsAndFollowsChanges) {
  TreeCacheForDiff cache;
  ASSERT_TRUE(cache.apply(move(create(kX, std::nullopt), IdFull{1, 0, 0})));
  ASSERT_TRUE(cache.apply(move(create(kZ, kX), IdFull{1, 1, 1})));
  // Never effective: left out.
  ASSERT_FALSE(cache.apply(move(mov(kY, kX), IdFull{1, 2, 2})));
  TreeParentToChildrenCache children(cache);
  ASSERT_NE(children.children_of(kX), nullptr);
  EXPECT_EQ(*children.children_of(kX), (std::set<TreeID>{kZ}));
  EXPECT_EQ(*children.children_of(TreeParentId::Root{}), (std::set<TreeID>{kX}));
  EXPECT_EQ(children.children_of(kY), nullptr);

  children.record_change(kZ, kX, TreeParentId::Root{});
  EXPECT_TRUE(children.children_of(kX)->empty());
  EXPECT_EQ(*children.children_of(TreeParentId::Root{}), (std::set<TreeID>{kX, kZ}));
  // Filed elsewhere than the old parent named: found where it is.
  children.record_change(kZ, TreeParentId::Deleted{}, kX);
  EXPECT_EQ(*children.children_of(kX), (std::set<TreeID>{kZ}));
  EXPECT_EQ(*children.children_of(TreeParentId::Root{}), (std::set<TreeID>{kX}));
  // From Unexist: only added.
  children.record_change(kY, TreeParentId::Unexist{}, kZ);
  EXPECT_EQ(*children.children_of(kZ), (std::set<TreeID>{kY}));
}

TEST(TreeParentToChildrenCacheDeathTest, AMoveOfANodeFiledNowhereStops) {
  TreeCacheForDiff cache;
  TreeParentToChildrenCache children(cache);
  EXPECT_DEATH(children.record_change(kX, TreeParentId::Root{}, kZ),
               "target TreeID \\{ peer: 1, counter: 0 \\} should be present in "
               "TreeParentToChildrenCache before moving from Root to Node");
}

}  // namespace tree_cache_for_diff_test_local
}  // namespace
}  // namespace quom
