// The tree state's tables, moves and walks.
#include "quom-internal/state/tree_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/tests/tree_test_util.h"

namespace quom {
namespace {
namespace tree_state_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using tree_test::dump;
using tree_test::expect_consistent;
using tree_test::move_id;
using tree_test::node;
using tree_test::pos;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::Tree);

TEST(TreeParentIdTest, OpParentsConvertAndHashByTheirId) {
  EXPECT_EQ(tree_parent_of_op(std::nullopt), TreeParentId(TreeParentId::Root{}));
  EXPECT_EQ(tree_parent_of_op(TreeID{0xFFFFFFFFFFFFFFFF, 2147483647}),
            TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(tree_parent_of_op(TreeID{0xFFFFFFFFFFFFFFFF, 2147483646}),
            TreeParentId(TreeID{0xFFFFFFFFFFFFFFFF, 2147483646}));
  EXPECT_EQ(to_string(TreeID{12, -3}), "-3@12");

  const std::hash<TreeParentId> h;
  EXPECT_EQ(h(TreeID{1, 2}), h(TreeParentId(TreeID{1, 2})));
  std::unordered_set<TreeParentId> set = {TreeParentId::Root{}, TreeParentId::Deleted{},
                                          TreeParentId::Unexist{}, TreeID{1, 2}, TreeID{2, 1}};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(set.contains(TreeID{2, 1}));
}

// root: a (b (c)), d
struct SmallTree : ::testing::Test {
  SmallTree() {
    place(a, TreeParentId::Root{}, 1);
    place(b, a, 2);
    place(c, b, 3);
    place(d, TreeParentId::Root{}, 4);
  }
  void place(TreeID target, TreeParentId parent, Lamport lamport) {
    ASSERT_THAT(tree.mov(target, parent, move_id(lamport), pos({0x80}), true), IsOk());
  }

  TreeState tree{kIdx};
  TreeID a = node(1), b = node(2), c = node(3), d = node(4);
};

TEST_F(SmallTree, CheckedMovesRefuseCyclesAndUnknownParentsWithoutChange) {
  struct Case {
    const char* name;
    TreeID target;
    TreeParentId parent;
    QuomTreeError error;
  };
  const Case cases[] = {
      {"under itself", a, a, QuomTreeError::CyclicMoveError{}},
      {"under its child", a, b, QuomTreeError::CyclicMoveError{}},
      {"under its grandchild", a, c, QuomTreeError::CyclicMoveError{}},
      {"a new node under itself", node(9), node(9), QuomTreeError::TreeNodeParentNotFound{node(9)}},
      {"under an unknown node", b, node(8), QuomTreeError::TreeNodeParentNotFound{node(8)}},
  };
  const std::string before = dump(tree);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_THAT(tree.mov(k.target, k.parent, move_id(10), pos({0x90}), true),
                IsErr(QuomError(k.error)));
    EXPECT_EQ(dump(tree), before);
  }
  // The same moves unchecked are taken as they come; moving b under d is fine either way.
  EXPECT_THAT(tree.mov(b, d, move_id(11), std::nullopt, true), IsOk());
  EXPECT_EQ(tree.get_node(b)->parent, TreeParentId(d));
  EXPECT_FALSE(tree.get_node(b)->position.has_value());
  EXPECT_TRUE(tree.is_ancestor_of(d, c));
  EXPECT_FALSE(tree.is_ancestor_of(a, c));
  expect_consistent(tree);
}

TEST_F(SmallTree, DeletedSubtreesAndUnknownNodes) {
  ASSERT_THAT(tree.mov(a, TreeParentId::Deleted{}, move_id(5), std::nullopt, true), IsOk());
  EXPECT_EQ(tree.is_node_deleted(a), true);
  EXPECT_EQ(tree.is_node_deleted(c), true);
  EXPECT_EQ(tree.is_node_deleted(d), false);
  EXPECT_EQ(tree.is_node_deleted(node(99)), std::nullopt);
  // A child of a deleted node keeps its place among its siblings; the deleted node has none.
  EXPECT_EQ(tree.get_index_by_tree_id(b), 0u);
  EXPECT_EQ(tree.get_index_by_tree_id(a), std::nullopt);
  EXPECT_EQ(tree.get_index_by_tree_id(d), 0u);
  EXPECT_EQ(tree.get_index_by_tree_id(node(99)), std::nullopt);
  EXPECT_EQ(tree.children(TreeParentId::Deleted{})->size(), 1u);
  EXPECT_EQ(tree.nodes().size(), 4u);
  expect_consistent(tree);
}

TEST(TreeStateTest, SiblingsOrderByPositionThenLamportThenPeer) {
  TreeState tree(kIdx);
  struct Placement {
    TreeID id;
    FractionalIndex position;
    IdFull op;
  };
  const Placement placements[] = {
      {node(1), pos({0x80, 0x01}), move_id(1, 1)}, {node(2), pos({0x80}), move_id(5, 1)},
      {node(3), pos({0x80}), move_id(5, 0)},       {node(4), pos({0x80}), move_id(4, 9)},
      {node(5), pos({0x7F, 0xFF}), move_id(9, 9)}, {node(6), pos({0x81}), move_id(0, 0)},
  };
  for (const Placement& p : placements) {
    ASSERT_THAT(tree.mov(p.id, TreeParentId::Root{}, p.op, p.position, true), IsOk());
  }
  std::vector<TreeID> order;
  tree.children(TreeParentId::Root{})->for_each([&](const TreeChild& c) { order.push_back(c.id); });
  EXPECT_EQ(order, (std::vector<TreeID>{node(5), node(4), node(3), node(2), node(1), node(6)}));
  expect_consistent(tree);
}

// Children of one parent against a sorted vector, across the switch to the tree form and back
// down to a few children, which keeps the tree form.
TEST(TreeStateTest, WideParentsKeepIndexesAcrossTheTreeForm) {
  TreeState tree(kIdx);
  std::mt19937 rng(3);
  std::vector<std::pair<NodePosition, TreeID>> model;
  auto check = [&] {
    std::sort(model.begin(), model.end());
    const NodeChildren* kids = tree.children(TreeParentId::Root{});
    ASSERT_EQ(kids->size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(tree.get_index_by_tree_id(model[i].second), i);
      ASSERT_EQ(kids->get_elem_at(i)->id, model[i].second);
    }
    EXPECT_EQ(kids->get_elem_at(model.size()), nullptr);
  };
  Counter next = 0;
  auto add = [&] {
    // Few distinct positions, so that many keys differ by Lamport and peer only.
    const FractionalIndex p = pos({static_cast<uint8_t>(0x70 + rng() % 8)});
    // Unique (Lamport, peer) pairs, two per Lamport timestamp.
    const IdFull op = move_id(static_cast<Lamport>(next / 2), static_cast<PeerID>(next % 2), next);
    ASSERT_THAT(tree.mov(node(next), TreeParentId::Root{}, op, p, true), IsOk());
    model.push_back({NodePosition{p, op.idlp()}, node(next)});
    ++next;
  };
  for (int i = 0; i < 16; ++i) add();
  EXPECT_FALSE(tree.children(TreeParentId::Root{})->is_tree_form());
  check();
  add();
  EXPECT_TRUE(tree.children(TreeParentId::Root{})->is_tree_form());
  check();
  for (int i = 0; i < 600; ++i) add();
  check();
  // Move children away in random order until three are left.
  std::shuffle(model.begin(), model.end(), rng);
  while (model.size() > 3) {
    ASSERT_THAT(tree.mov(model.back().second, TreeParentId::Deleted{},
                         move_id(static_cast<Lamport>(1000 + model.size())), std::nullopt, true),
                IsOk());
    model.pop_back();
    if (model.size() % 97 == 0) check();
  }
  EXPECT_TRUE(tree.children(TreeParentId::Root{})->is_tree_form());
  check();
  expect_consistent(tree);
}

TEST(TreeStateTest, ChildTreeKeepsItsCachesThroughInsertsAndRemovals) {
  ChildTree t;
  std::mt19937 rng(11);
  std::vector<TreeID> ids;
  for (Counter i = 0; i < 2000; ++i) {
    t.insert_child(NodePosition{pos({static_cast<uint8_t>(rng() % 256), 0x80}),
                                IdLp{1, static_cast<Lamport>(i)}},
                   node(i));
    ids.push_back(node(i));
  }
  t.check_invariants();
  std::shuffle(ids.begin(), ids.end(), rng);
  for (size_t i = 0; i < 1500; ++i) EXPECT_TRUE(t.delete_child(ids[i]));
  EXPECT_FALSE(t.delete_child(ids[0]));
  t.check_invariants();
  ChildTree copy = t;
  copy.check_invariants();
  EXPECT_EQ(copy.size(), 500u);
}

// root: A (A1 (C), A2), B (B1)
TEST(TreeStateTest, WalksListNodesInTheirOrders) {
  TreeState tree(kIdx);
  const TreeID A = node(1), B = node(2), A1 = node(3), A2 = node(4), C = node(5), B1 = node(6);
  Lamport l = 0;
  auto place = [&](TreeID t, TreeParentId p, uint8_t at) {
    ASSERT_THAT(tree.mov(t, p, move_id(++l), pos({at}), true), IsOk());
  };
  place(B, TreeParentId::Root{}, 0x90);
  place(A, TreeParentId::Root{}, 0x80);
  place(A2, A, 0x90);
  place(A1, A, 0x80);
  place(C, A1, 0x80);
  place(B1, B, 0x80);

  auto ids = [](const std::vector<TreeNode>& nodes) {
    std::vector<TreeID> out;
    for (const TreeNode& n : nodes) out.push_back(n.id);
    return out;
  };
  std::vector<TreeNode> dfs;
  tree._bfs_all_nodes(TreeParentId::Root{}, dfs);
  EXPECT_EQ(ids(dfs), (std::vector<TreeID>{A, B, A1, A2, C, B1}));
  const std::vector<TreeNode> bfs = tree.get_all_tree_nodes_under(TreeParentId::Root{});
  EXPECT_EQ(ids(bfs), (std::vector<TreeID>{A, B, A1, A2, B1, C}));
  EXPECT_EQ(bfs[3].parent, TreeParentId(A));
  EXPECT_EQ(bfs[3].index, 1u);
  EXPECT_EQ(bfs[3].position, pos({0x90}));
  EXPECT_EQ(bfs[3].last_move_op, move_id(3));
  EXPECT_TRUE(tree.get_all_tree_nodes_under(TreeParentId::Deleted{}).empty());

  const std::vector<TreeNodeWithChildren> nested =
      tree.get_all_hierarchy_nodes_under(TreeParentId::Root{});
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].id, A);
  ASSERT_EQ(nested[0].children.size(), 2u);
  EXPECT_EQ(nested[0].children[1].id, A2);
  EXPECT_EQ(nested[0].children[1].index, 1u);
  ASSERT_EQ(nested[0].children[0].children.size(), 1u);
  EXPECT_EQ(nested[0].children[0].children[0].id, C);
  EXPECT_EQ(nested[1].children[0].id, B1);
  EXPECT_TRUE(tree.get_all_hierarchy_nodes_under(C).empty());

  // A snapshot decoder pushing the walk's order back rebuilds the same state.
  std::vector<TreeNode> all;
  tree._bfs_all_nodes(TreeParentId::Root{}, all);
  TreeState rebuilt(kIdx);
  for (const TreeNode& n : all) {
    rebuilt._init_push_tree_node_in_order(n.id, n.parent, n.last_move_op, n.position);
  }
  EXPECT_EQ(dump(rebuilt), dump(tree));
  expect_consistent(rebuilt);
}

TEST(TreeStateTest, DeepChainsAreWalkedAndReleasedWithoutRecursion) {
  TreeState tree(kIdx);
  constexpr Counter kDepth = 100'000;
  TreeParentId parent = TreeParentId::Root{};
  for (Counter i = 0; i < kDepth; ++i) {
    (void)tree.mov(node(i), parent, move_id(static_cast<Lamport>(i)), std::nullopt, false);
    parent = node(i);
  }
  EXPECT_EQ(tree.is_node_deleted(node(kDepth - 1)), false);
  EXPECT_TRUE(tree.is_ancestor_of(node(0), node(kDepth - 1)));
  EXPECT_EQ(tree.get_all_tree_nodes_under(TreeParentId::Root{}).size(), size_t{kDepth});
  {
    std::vector<TreeNodeWithChildren> nested =
        tree.get_all_hierarchy_nodes_under(TreeParentId::Root{});
    ASSERT_EQ(nested.size(), 1u);
    nested[0] = TreeNodeWithChildren(node(-1), TreeParentId::Root{}, pos({0x80}), 0);
  }
  const QuomValue value = tree.get_value();
  EXPECT_EQ(value.get_if<QuomListValue>()->get().size(), 1u);
}

TEST(TreeStateDeathTest, ParentCyclesStopTheWalks) {
  TreeState tree(kIdx);
  (void)tree.mov(node(1), node(2), move_id(1), std::nullopt, false);
  (void)tree.mov(node(2), node(1), move_id(2), std::nullopt, false);
  EXPECT_DEATH((void)tree.is_node_deleted(node(1)), "tree parent cycle");
  (void)tree.mov(node(3), TreeParentId::Root{}, move_id(3), std::nullopt, false);
  EXPECT_DEATH((void)tree.is_ancestor_of(node(3), node(1)), "tree parent cycle");
  (void)tree.mov(node(4), node(4), move_id(4), std::nullopt, false);
  EXPECT_DEATH((void)tree.is_ancestor_of(node(3), node(4)), "is_ancestor_of loop");
}

TEST(TreeStateTest, PositionsDrawNoJitterWhileItIsOff) {
  TreeState tree(kIdx);
  EXPECT_EQ(tree.jitter(), 0);
  EXPECT_EQ(tree.fractional_index_flag(), 0);
  const std::optional<FractionalIndex> first = tree.generate_position(std::nullopt, std::nullopt);
  EXPECT_EQ(first, pos({0x80}));
  EXPECT_EQ(tree.generate_position(first, std::nullopt),
            FractionalIndex::new_index(first, std::nullopt));
  EXPECT_EQ(tree.generate_position(first, first), std::nullopt);
}

// Random checked moves against a plain map of parent links: the same moves are refused, and
// afterwards every node has the model's parent, deletion and sibling index.
TEST(TreeStateTest, RandomMovesMatchAModelOfParentLinks) {
  struct ModelNode {
    TreeParentId parent;
    NodePosition key;
  };
  std::map<TreeID, ModelNode> model;
  auto model_is_ancestor = [&](TreeID anc, TreeParentId p) {
    while (const TreeID* t = node_of(p)) {
      if (*t == anc) return true;
      p = model.at(*t).parent;
    }
    return false;
  };
  auto model_deleted = [&](TreeID t) {
    TreeParentId p = model.at(t).parent;
    while (const TreeID* n = node_of(p)) p = model.at(*n).parent;
    return is_deleted(p);
  };

  TreeState tree(kIdx);
  std::mt19937 rng(17);
  for (Lamport step = 0; step < 4000; ++step) {
    const Counter count = static_cast<Counter>(model.size());
    const TreeID target =
        node(rng() % 4 == 0 || count == 0 ? count : static_cast<Counter>(rng() % count));
    TreeParentId parent = TreeParentId::Root{};
    switch (rng() % 6) {
      case 0:
        parent = TreeParentId::Deleted{};
        break;
      case 1:
        break;
      default:
        // Sometimes a node not created yet.
        parent = node(static_cast<Counter>(rng() % (count + 2)));
    }
    const FractionalIndex p = pos({static_cast<uint8_t>(0x80 + rng() % 4)});
    const IdFull op = move_id(step, rng() % 2);
    std::optional<QuomError> expected;
    if (const TreeID* n = node_of(parent); n != nullptr && !model.contains(*n)) {
      expected = QuomError(QuomTreeError(QuomTreeError::TreeNodeParentNotFound{*n}));
    } else if (model.contains(target) && model_is_ancestor(target, parent)) {
      expected = QuomError(QuomTreeError(QuomTreeError::CyclicMoveError{}));
    }
    const Result<void, QuomError> r = tree.mov(target, parent, op, p, true);
    if (expected) {
      ASSERT_THAT(r, IsErr(*expected));
    } else {
      ASSERT_THAT(r, IsOk());
      model.insert_or_assign(target, ModelNode{parent, NodePosition{p, op.idlp()}});
    }
  }
  ASSERT_EQ(tree.nodes().size(), model.size());
  for (const auto& [id, m] : model) {
    SCOPED_TRACE(to_string(id));
    ASSERT_NE(tree.get_node(id), nullptr);
    EXPECT_EQ(tree.get_node(id)->parent, m.parent);
    EXPECT_EQ(tree.is_node_deleted(id), model_deleted(id));
    if (is_deleted(m.parent)) {
      EXPECT_EQ(tree.get_index_by_tree_id(id), std::nullopt);
      continue;
    }
    size_t index = 0;
    for (const auto& [other, o] : model) {
      if (o.parent == m.parent && o.key < m.key) ++index;
    }
    EXPECT_EQ(tree.get_index_by_tree_id(id), index);
  }
  expect_consistent(tree);
}

}  // namespace tree_state_test_local
}  // namespace
}  // namespace quom
