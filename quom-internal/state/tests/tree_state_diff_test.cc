// The tree state's container-state operations: local ops, diffs by mode with their events, the
// value and the meta-map children.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/state/tests/tree_test_util.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {
namespace tree_state_diff_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using state_test::TestDoc;
using state_test::unused_op;
using tree_test::dump;
using tree_test::expect_consistent;
using tree_test::move_id;
using tree_test::node;
using tree_test::pos;

using Internal = TreeInternalDiff;
using External = TreeExternalDiff;

constexpr DiffMode kCheckedModes[] = {DiffMode::kImport, DiffMode::kImportGreaterUpdates,
                                      DiffMode::kLinear};

TreeDeltaItem item(TreeID target, TreeInternalDiff action, IdFull id) {
  return TreeDeltaItem{target, std::move(action), id};
}

TreeDelta delta(std::vector<TreeDeltaItem> items) {
  return TreeDelta{std::move(items)};
}

std::string events(const Diff& d) {
  return debug_string(*d.as_tree());
}

std::string events(std::vector<TreeDiffItem> items) {
  return debug_string(TreeDiff{std::move(items)});
}

struct TreeDiffTest : ::testing::Test {
  // Applies `items` in `mode` to the state, and to a second state through apply_diff; both must
  // end equal. Returns the event.
  Diff apply(std::vector<TreeDeltaItem> items, DiffMode mode) {
    EXPECT_THAT(silent.apply_diff(delta(items), doc.ctx(mode)), IsOk());
    Diff d = tree.apply_diff_and_convert(delta(std::move(items)), doc.ctx(mode));
    EXPECT_EQ(dump(silent), dump(tree));
    expect_consistent(tree);
    return d;
  }
  // root: a (a1, a2), b
  void build() {
    apply({item(a, Internal::Create{TreeParentId::Root{}, pos({0x80})}, move_id(1)),
           item(b, Internal::Create{TreeParentId::Root{}, pos({0x90})}, move_id(2)),
           item(a1, Internal::Create{a, pos({0x80})}, move_id(3)),
           item(a2, Internal::Create{a, pos({0x90})}, move_id(4))},
          DiffMode::kImport);
  }

  TestDoc doc;
  ContainerIdx idx = doc.root("tree", ContainerType::Tree);
  TreeState tree{idx};
  TreeState silent{idx};
  TreeID a = node(1), b = node(2), a1 = node(3), a2 = node(4);
};

TEST_F(TreeDiffTest, LocalOpsMoveWithChecksAndReportRefusals) {
  auto op = [&](Counter counter, Lamport lamport, const TreeOp::Variant& v) {
    return state_test::raw_op(idx, ID{5, counter}, lamport,
                              std::make_shared<const TreeOp>(TreeOp{v}));
  };
  ASSERT_THAT(tree.apply_local_op(op(1, 10, TreeOp::Create{node(1, 5), std::nullopt, pos({0x80})}),
                                  unused_op()),
              IsOk());
  ASSERT_THAT(tree.apply_local_op(op(2, 11, TreeOp::Create{node(2, 5), node(1, 5), pos({0x80})}),
                                  unused_op()),
              IsOk());
  const std::string before = dump(tree);
  EXPECT_THAT(tree.apply_local_op(op(3, 12, TreeOp::Move{node(1, 5), node(2, 5), pos({0x80})}),
                                  unused_op()),
              IsErr(QuomError(QuomTreeError(QuomTreeError::CyclicMoveError{}))));
  EXPECT_THAT(tree.apply_local_op(op(3, 12, TreeOp::Move{node(1, 5), node(9, 5), pos({0x80})}),
                                  unused_op()),
              IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeParentNotFound{node(9, 5)}))));
  EXPECT_EQ(dump(tree), before);

  // The reserved parent id deletes; so does a delete op, which stores no position.
  ASSERT_THAT(tree.apply_local_op(
                  op(3, 12, TreeOp::Move{node(2, 5), kDeletedTreeRoot, pos({0x81})}), unused_op()),
              IsOk());
  EXPECT_EQ(tree.get_node(node(2, 5))->parent, TreeParentId(TreeParentId::Deleted{}));
  ASSERT_THAT(tree.apply_local_op(op(4, 13, TreeOp::Delete{node(1, 5)}), unused_op()), IsOk());
  const TreeStateNode& deleted = *tree.get_node(node(1, 5));
  EXPECT_EQ(deleted.parent, TreeParentId(TreeParentId::Deleted{}));
  EXPECT_FALSE(deleted.position.has_value());
  EXPECT_EQ(deleted.last_move_op, (IdFull{5, 13, 4}));
  EXPECT_FALSE(tree.is_state_empty());
  expect_consistent(tree);
}

TEST_F(TreeDiffTest, ImportSkipsTheMoveThatClosesACycle) {
  build();
  const Diff d = apply({item(a, Internal::Move{a1, pos({0x80})}, move_id(5)),
                        item(b, Internal::Move{a, pos({0x70})}, move_id(6))},
                       DiffMode::kImport);
  EXPECT_EQ(events(d), events({{b, External::Move{a, 0, pos({0x70}), TreeParentId::Root{}, 1}}}));
  EXPECT_EQ(tree.get_node(a)->parent, TreeParentId(TreeParentId::Root{}));
}

TEST_F(TreeDiffTest, AliveNodeMovedUnderADeletedOneIsReportedDeleted) {
  build();
  apply({item(b, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(5))},
        DiffMode::kImport);
  const Diff d = apply({item(a2, Internal::Move{b, pos({0x80})}, move_id(6))}, DiffMode::kImport);
  EXPECT_EQ(events(d), events({{a2, External::Delete{a, 1}}}));
  EXPECT_EQ(tree.is_node_deleted(a2), true);
}

TEST_F(TreeDiffTest, RevivedNodeBringsItsSubtreeBack) {
  build();
  const Diff del =
      apply({item(a, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(5))},
            DiffMode::kImport);
  EXPECT_EQ(events(del), events({{a, External::Delete{TreeParentId::Root{}, 0}}}));
  const Diff d = apply({item(a, Internal::Move{b, pos({0x80})}, move_id(6))}, DiffMode::kImport);
  EXPECT_EQ(events(d), events({{a, External::Create{b, 0, pos({0x80})}},
                               {a1, External::Create{a, 0, pos({0x80})}},
                               {a2, External::Create{a, 1, pos({0x90})}}}));
}

TEST_F(TreeDiffTest, RedundantMoveRecordsTheNewerIdWithoutEvent) {
  build();
  const Diff d = apply({item(a2, Internal::Move{a, pos({0x90})}, move_id(9))}, DiffMode::kImport);
  EXPECT_TRUE(d.is_empty());
  EXPECT_EQ(tree.get_node(a2)->last_move_op, move_id(9));
  // A new position with the same index is still a move.
  const Diff moved =
      apply({item(a2, Internal::Move{a, pos({0x95})}, move_id(10))}, DiffMode::kImport);
  EXPECT_EQ(events(moved), events({{a2, External::Move{a, 1, pos({0x95}), a, 1}}}));
}

TEST_F(TreeDiffTest, UnCreateRemovesNodesAndReportsOnlyLiveOnes) {
  build();
  apply({item(b, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(5))},
        DiffMode::kCheckout);
  const Diff d =
      apply({item(b, Internal::UnCreate{}, move_id(0)), item(a2, Internal::UnCreate{}, move_id(0))},
            DiffMode::kCheckout);
  EXPECT_EQ(events(d), events({{a2, External::Delete{a, 1}}}));
  EXPECT_EQ(tree.get_node(b), nullptr);
  EXPECT_EQ(tree.get_node(a2), nullptr);
  EXPECT_TRUE(tree.children(TreeParentId::Deleted{})->empty());
  // A removed node can be created again.
  const Diff again =
      apply({item(b, Internal::Create{TreeParentId::Root{}, pos({0x90})}, move_id(7))},
            DiffMode::kCheckout);
  EXPECT_EQ(events(again), events({{b, External::Create{TreeParentId::Root{}, 1, pos({0x90})}}}));
}

TEST_F(TreeDiffTest, CheckoutAppliesItemsUncheckedAndReportsByLiveness) {
  build();
  const Diff d = apply(
      {item(a2, Internal::Move{TreeParentId::Root{}, pos({0x85})}, move_id(5)),
       item(b, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(6)),
       // Created inside a deleted subtree: nothing visible happens.
       item(node(9), Internal::Create{b, pos({0x80})}, move_id(7)),
       item(node(9), Internal::MoveInDelete{TreeParentId::Deleted{}, std::nullopt}, move_id(8)),
       // A node first placed inside a deleted subtree (created under a deleted node) comes as
       // MoveInDelete: held, deleted, not reported.
       item(node(10), Internal::MoveInDelete{node(9), pos({0x80})}, move_id(8)),
       // A deleted node moved back is created.
       item(b, Internal::Move{a, pos({0x70})}, move_id(9))},
      DiffMode::kCheckout);
  EXPECT_EQ(events(d), events({
                           {a2, External::Move{TreeParentId::Root{}, 1, pos({0x85}), a, 1}},
                           {b, External::Delete{TreeParentId::Root{}, 2}},
                           {b, External::Create{a, 0, pos({0x70})}},
                       }));
  EXPECT_EQ(tree.is_node_deleted(node(9)), true);
  EXPECT_EQ(tree.is_node_deleted(node(10)), true);
}

// Items that name nodes the state does not hold, or a node as its own parent, change nothing in
// the checked modes.
TEST_F(TreeDiffTest, CheckedModesSkipItemsOnMissingOrSelfParentedNodes) {
  build();
  const TreeID ghost = node(50);
  const TreeDeltaItem crafted[] = {
      item(ghost, Internal::Create{ghost, pos({0x80})}, move_id(20)),
      item(a, Internal::Create{a, pos({0x80})}, move_id(20)),
      item(a, Internal::Move{ghost, pos({0x80})}, move_id(20)),
      item(ghost, Internal::Move{TreeParentId::Root{}, pos({0x80})}, move_id(20)),
      item(ghost, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(20)),
      item(ghost, Internal::MoveInDelete{TreeParentId::Deleted{}, std::nullopt}, move_id(20)),
  };
  const std::string before = dump(tree);
  for (DiffMode mode : kCheckedModes) {
    for (const TreeDeltaItem& c : crafted) {
      SCOPED_TRACE(std::string(diff_mode_name(mode)) + " " + debug_string(c));
      const Diff d = apply({c}, mode);
      EXPECT_TRUE(d.is_empty());
      EXPECT_EQ(dump(tree), before);
    }
  }
}

TEST_F(TreeDiffTest, ValueListsLiveNodesWithTheirMetaMaps) {
  apply({item(a, Internal::Create{TreeParentId::Root{}, pos({0x80})}, move_id(1)),
         item(b, Internal::Create{a, pos({0x80})}, move_id(2)),
         item(a1, Internal::Create{TreeParentId::Root{}, pos({0x90})}, move_id(3)),
         item(a1, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, move_id(4))},
        DiffMode::kImport);
  const ContainerID meta_a = ContainerID::new_normal(a.id(), ContainerType::Map);
  const ContainerID meta_b = ContainerID::new_normal(b.id(), ContainerType::Map);
  QuomMap b_map{{"id", "2@7"}, {"parent", "1@7"},          {"meta", meta_b},
                {"index", 0},  {"fractional_index", "80"}, {"children", QuomList{}}};
  QuomMap a_map{{"id", "1@7"}, {"parent", QuomValue()},    {"meta", meta_a},
                {"index", 0},  {"fractional_index", "80"}, {"children", QuomList{b_map}}};
  EXPECT_EQ(tree.get_value(), QuomValue(QuomList{a_map}));

  const ContainerID meta_deleted = ContainerID::new_normal(a1.id(), ContainerType::Map);
  std::vector<ContainerID> children = tree.get_child_containers();
  EXPECT_EQ(children.size(), 3u);
  EXPECT_NE(std::find(children.begin(), children.end(), meta_deleted), children.end());
  EXPECT_FALSE(tree.contains_child(meta_deleted));
  EXPECT_EQ(tree.get_child_index(meta_deleted), std::nullopt);
  EXPECT_TRUE(tree.contains_child(meta_b));
  EXPECT_EQ(tree.get_child_index(meta_b), Index(b));
  EXPECT_EQ(tree.get_child_index(ContainerID::new_normal(ID{1, 99}, ContainerType::Map)),
            std::nullopt);

  EXPECT_EQ(events(tree.to_diff(doc.doc)),
            events({{a, External::Create{TreeParentId::Root{}, 0, pos({0x80})}},
                    {b, External::Create{a, 0, pos({0x80})}}}));

  // Upper-case hex for positions past 9.
  apply({item(a2, Internal::Create{TreeParentId::Root{}, pos({0xAB, 0x0C})}, move_id(5))},
        DiffMode::kImport);
  const QuomValue value = tree.get_value();
  const QuomList& top = value.get_if<QuomListValue>()->get();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].get_if<QuomMapValue>()->get().at("fractional_index"), QuomValue("AB0C"));
}

TEST_F(TreeDiffTest, EmptyStatesAndForeignDiffs) {
  EXPECT_TRUE(tree.is_state_empty());
  EXPECT_EQ(tree.get_value(), QuomValue(QuomList{}));
  EXPECT_TRUE(tree.to_diff(doc.doc).as_tree()->diff.empty());
  EXPECT_THAT(tree.validate_diff(MapDelta{}), IsOk());
  EXPECT_THAT(tree.apply_diff(MapDelta{}, doc.ctx(DiffMode::kImport)), IsOk());
  const Diff d = tree.apply_diff_and_convert(MapDelta{}, doc.ctx(DiffMode::kImport));
  ASSERT_NE(d.as_tree(), nullptr);
  EXPECT_TRUE(d.is_empty());
}

// Random imported moves, creates and deletes. The events, applied to a plain model of the visible
// tree, must give the state's visible tree after every diff.
TEST_F(TreeDiffTest, ImportEventsReplayOntoTheVisibleTree) {
  using Visible = std::unordered_map<TreeParentId, std::vector<TreeID>>;
  Visible visible;
  auto drop_subtree = [&](TreeID root) {
    std::vector<TreeID> stack{root};
    while (!stack.empty()) {
      const TreeID t = stack.back();
      stack.pop_back();
      auto it = visible.find(t);
      if (it == visible.end()) continue;
      stack.insert(stack.end(), it->second.begin(), it->second.end());
      visible.erase(it);
    }
  };
  auto replay = [&](const TreeDiff& d) {
    for (const TreeDiffItem& i : d.diff) {
      std::visit(Overloaded{
                     [&](const External::Create& c) {
                       auto& kids = visible[c.parent];
                       ASSERT_LE(c.index, kids.size());
                       kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(c.index), i.target);
                     },
                     [&](const External::Move& m) {
                       auto& old = visible[m.old_parent];
                       ASSERT_LT(m.old_index, old.size());
                       ASSERT_EQ(old[m.old_index], i.target);
                       old.erase(old.begin() + static_cast<std::ptrdiff_t>(m.old_index));
                       auto& kids = visible[m.parent];
                       ASSERT_LE(m.index, kids.size());
                       kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(m.index), i.target);
                     },
                     [&](const External::Delete& del) {
                       auto& old = visible[del.old_parent];
                       ASSERT_LT(del.old_index, old.size());
                       ASSERT_EQ(old[del.old_index], i.target);
                       old.erase(old.begin() + static_cast<std::ptrdiff_t>(del.old_index));
                       drop_subtree(i.target);
                     },
                 },
                 i.action.variant);
    }
  };
  auto state_visible = [&] {
    Visible out;
    for (const TreeNode& n : tree.get_all_tree_nodes_under(TreeParentId::Root{})) {
      out[n.parent].push_back(n.id);
    }
    return out;
  };
  auto without_empty = [](Visible v) {
    std::erase_if(v, [](const auto& e) { return e.second.empty(); });
    return v;
  };

  std::mt19937 rng(23);
  Lamport lamport = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<TreeDeltaItem> items;
    for (int k = 0; k < 5; ++k) {
      const TreeID target = node(static_cast<Counter>(rng() % 40));
      const IdFull id = move_id(++lamport, rng() % 3);
      const FractionalIndex p = pos({static_cast<uint8_t>(0x80 + rng() % 3)});
      TreeParentId parent = TreeParentId::Root{};
      if (rng() % 3 != 0) parent = node(static_cast<Counter>(rng() % 40));
      switch (rng() % 5) {
        case 0:
          items.push_back(
              item(target, Internal::Delete{TreeParentId::Deleted{}, std::nullopt}, id));
          break;
        case 1:
          items.push_back(item(target, Internal::Create{parent, p}, id));
          break;
        default:
          items.push_back(item(target, Internal::Move{parent, p}, id));
      }
    }
    const Diff d = apply(std::move(items), DiffMode::kImport);
    replay(*d.as_tree());
    ASSERT_EQ(without_empty(visible), without_empty(state_visible())) << "round " << round;
  }
}

}  // namespace tree_state_diff_test_local
}  // namespace
}  // namespace quom
