// The tree handle: generated positions, deletes and their errors, the apply-diff forms, the
// detached tree and the copy of a tree by attach.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/state/tree_children.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace tree_handler_test_local {

using ::quom::testing::atoms;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::misuse;
using ::quom::testing::open_txn;

const TreeParentId kRoot = TreeParentId::Root{};

FractionalIndex bytes(std::initializer_list<uint8_t> b) {
  return FractionalIndex::from_bytes(Bytes(b));
}

// The tree ops of the transaction from atom `first` on.
std::vector<TreeOp> tree_ops(const Transaction& txn, size_t first = 0) {
  std::vector<TreeOp> out;
  for (const Op& op : atoms(txn, first)) {
    if (const TreeOp* t = op.content.as_tree()) out.push_back(*t);
  }
  return out;
}

// The tree hint items recorded for the tree, in order.
std::vector<TreeDiffItem> tree_hints(const Transaction& txn, const TreeHandler& tree) {
  std::vector<TreeDiffItem> out;
  const auto it = txn.event_hints.find(tree.attached()->idx);
  if (it == txn.event_hints.end()) return out;
  for (const EventHint& h : it->second) {
    if (const auto* t = h.get_if<EventHint::Tree>())
      out.insert(out.end(), t->diff.begin(), t->diff.end());
  }
  return out;
}

std::string tree_error_text(const QuomError& e) {
  return to_string(e);
}

TEST(TreeHandler, CreatePositionsAreGeneratedBetweenTheNeighbours) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("t");
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const TreeID a = tree.create_with_txn(txn, kRoot, 0).value();
  EXPECT_EQ(tree.get_position_by_tree_id(a), bytes({0x80}));
  const TreeID before = tree.create_with_txn(txn, kRoot, 0).value();
  const TreeID after = tree.create_with_txn(txn, kRoot, 2).value();
  EXPECT_LT(*tree.get_position_by_tree_id(before), bytes({0x80}));
  EXPECT_GT(*tree.get_position_by_tree_id(after), bytes({0x80}));
  EXPECT_EQ(tree.children(kRoot), (std::vector<TreeID>{before, a, after}));
  // A child of a node that has none gets the default position as well.
  const TreeID child = tree.create_with_txn(txn, a, 0).value();
  EXPECT_EQ(tree.get_position_by_tree_id(child), bytes({0x80}));
  EXPECT_EQ(tree.get_node_parent(child), TreeParentId(a));

  const int64_t counter = txn.next_counter;
  const Result<TreeID, QuomError> past = tree.create_with_txn(txn, kRoot, 4);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), QuomError(QuomTreeError(QuomTreeError::IndexOutOfBound{3, 4})));
  EXPECT_EQ(tree_error_text(past.error()),
            "Movable Tree Error: The index(4) should be <= the length of children (3)");
  EXPECT_EQ(txn.next_counter, counter);
}

TEST(TreeHandler, EqualSiblingPositionsAreSpreadWithOneMoveEach) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("t");
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const FractionalIndex p = bytes({0x80});
  const FractionalIndex q = bytes({0xA0, 0x80});
  std::vector<TreeID> ids;
  for (const FractionalIndex& pos : {p, p, p, q}) {
    const TreeID id{txn.peer, static_cast<Counter>(txn.next_counter)};
    ASSERT_THAT(tree.create_with_position(txn, id, kRoot, ids.size(), pos), IsOk());
    ids.push_back(id);
  }
  const size_t first = atoms(txn).size();
  const TreeID made = tree.create_with_txn(txn, kRoot, 1).value();
  const std::vector<TreeOp> ops = tree_ops(txn, first);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TreeOp::Create>(ops[0].variant));
  ASSERT_TRUE(std::holds_alternative<TreeOp::Move>(ops[1].variant));
  ASSERT_TRUE(std::holds_alternative<TreeOp::Move>(ops[2].variant));
  EXPECT_EQ(ops[1].target(), ids[1]);
  EXPECT_EQ(ops[2].target(), ids[2]);
  const FractionalIndex n = *tree.get_position_by_tree_id(made);
  const FractionalIndex b = *tree.get_position_by_tree_id(ids[1]);
  const FractionalIndex c = *tree.get_position_by_tree_id(ids[2]);
  EXPECT_LT(p, n);
  EXPECT_LT(n, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, q);
  EXPECT_EQ(tree.children(kRoot), (std::vector<TreeID>{ids[0], made, ids[1], ids[2], ids[3]}));
  const std::vector<TreeDiffItem> hints = tree_hints(txn, tree);
  ASSERT_GE(hints.size(), 3u);
  const auto* move = std::get_if<TreeExternalDiff::Move>(&hints.back().action.variant);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->index, 3u);
  EXPECT_EQ(move->old_index, 3u);
}

TEST(TreeHandler, APositionWithoutRoomFailsTheCreateAndRecordsNothing) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("t");
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const TreeID top{txn.peer, static_cast<Counter>(txn.next_counter)};
  ASSERT_THAT(tree.create_with_position(txn, top, kRoot, 0, bytes({0xFF})), IsOk());
  const int64_t counter = txn.next_counter;
  EXPECT_THAT(tree.create_with_txn(txn, kRoot, 1),
              IsErr(QuomError(QuomError::Unknown{
                  "Cannot generate a tree position: no fractional index lies between the "
                  "neighbouring positions"})));
  EXPECT_EQ(txn.next_counter, counter);
}

TEST(TreeHandler, DeletesAndNodeErrors) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("t");
  TreeID a;
  TreeID a1;
  {
    auto slot = open_txn(doc);
    a = tree.create_with_txn(**slot, kRoot, 0).value();
    a1 = tree.create_with_txn(**slot, a, 0).value();
  }
  ASSERT_THAT(tree.get_meta(a).value().insert("k", QuomValue(1)), IsOk());
  ASSERT_THAT(tree.delete_(a), IsOk());
  EXPECT_EQ(tree.get_node_parent(a), TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(tree.is_node_deleted(a1).value(), true);
  EXPECT_EQ(tree.get_index_by_tree_id(a), std::nullopt);
  const TreeID unknown{9, 5};
  for (const TreeID id : {a, unknown}) {
    const Result<void, QuomError> again = tree.delete_(id);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(to_string(again.error()),
              "Movable Tree Error: TreeID " + debug_string(id) + " is deleted or does not exist");
  }
  // A deleted node keeps its meta map; an unknown one has none.
  EXPECT_EQ(tree.get_meta(a).value().get("k"), QuomValue(1));
  const Result<MapHandler, QuomError> none = tree.get_meta(unknown);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(to_string(none.error()),
            "Movable Tree Error: TreeID " + debug_string(unknown) + " doesn't exist");
  EXPECT_THAT(tree.is_node_deleted(unknown),
              IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeNotExist{unknown}))));
  EXPECT_TRUE(tree.is_node_unexist(unknown));
  EXPECT_FALSE(tree.is_node_unexist(a));

  // Ops name the deleted parent by its reserved id.
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const size_t first = atoms(txn).size();
  const TreeID b{txn.peer, static_cast<Counter>(txn.next_counter)};
  ASSERT_THAT(tree.create_with_position(txn, b, TreeParentId::Deleted{}, 0, bytes({0x80})), IsOk());
  const std::vector<TreeOp> ops = tree_ops(txn, first);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(std::get<TreeOp::Create>(ops[0].variant).parent,
            (TreeID{18446744073709551615ull, 2147483647}));
}

TEST(TreeHandler, ApplyDiffFormsSkipWhatIsInPlace) {
  QuomDoc doc;
  const TreeHandler tree = *doc.try_get_tree("t");
  std::vector<TreeID> ids;
  {
    auto slot = open_txn(doc);
    for (size_t i = 0; i < 3; ++i) ids.push_back(tree.create_with_txn(**slot, kRoot, i).value());
  }
  const auto op_count = [&] { return atoms(**doc.inner()->txn->lock()).size(); };
  const size_t before = op_count();
  const FractionalIndex pos0 = *tree.get_position_by_tree_id(ids[0]);
  EXPECT_EQ(tree.move_at_with_target_for_apply_diff(kRoot, pos0, ids[0]).value(), false);
  EXPECT_EQ(tree.create_at_with_target_for_apply_diff(kRoot, bytes({0x10, 0x80}), ids[0]).value(),
            false);
  EXPECT_EQ(op_count(), before);

  // Moving the first node between the second and the third: its new key sorts after two
  // children, one of them itself, so the event index is 1.
  const FractionalIndex between = *FractionalIndex::new_index(tree.get_position_by_tree_id(ids[1]),
                                                              tree.get_position_by_tree_id(ids[2]));
  EXPECT_EQ(tree.move_at_with_target_for_apply_diff(kRoot, between, ids[0]).value(), true);
  EXPECT_EQ(tree.children(kRoot), (std::vector<TreeID>{ids[1], ids[0], ids[2]}));
  {
    auto slot = doc.inner()->txn->lock();
    const std::vector<TreeDiffItem> hints = tree_hints(**slot, tree);
    const auto* move = std::get_if<TreeExternalDiff::Move>(&hints.back().action.variant);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->index, 1u);
    EXPECT_EQ(move->old_index, 0u);
  }

  // A deleted parent makes both forms return false; the deleted root is no node.
  ASSERT_THAT(tree.delete_(ids[2]), IsOk());
  const size_t after_delete = op_count();
  EXPECT_EQ(tree.move_at_with_target_for_apply_diff(ids[2], pos0, ids[1]).value(), false);
  EXPECT_EQ(tree.create_at_with_target_for_apply_diff(ids[2], pos0, TreeID{9, 9}).value(), false);
  EXPECT_THAT(tree.move_at_with_target_for_apply_diff(TreeParentId::Deleted{}, pos0, ids[1]),
              IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeNotExist{kDeletedTreeRoot}))));
  EXPECT_EQ(op_count(), after_delete);

  // A deleted node comes back under a live parent; a new id is created.
  EXPECT_EQ(tree.create_at_with_target_for_apply_diff(ids[0], pos0, ids[2]).value(), true);
  EXPECT_EQ(tree.get_node_parent(ids[2]), TreeParentId(ids[0]));
  const TreeID next = tree.__internal__next_tree_id().value();
  EXPECT_EQ(next.peer, doc.peer_id());
  EXPECT_EQ(tree.create_at_with_target_for_apply_diff(kRoot, pos0, next).value(), true);
  EXPECT_FALSE(tree.is_node_unexist(next));
  const IdLp idlp = tree.next_idlp().value();
  EXPECT_EQ(idlp.peer, doc.peer_id());
}

TEST(TreeHandler, DetachedTreeAnswersAsEmpty) {
  const TreeHandler tree = TreeHandler::new_detached();
  const TreeID x{1, 0};
  EXPECT_EQ(tree.get_value(), QuomValue(QuomList{}));
  EXPECT_EQ(tree.get_node_parent(x), std::nullopt);
  EXPECT_THAT(tree.is_node_deleted(x),
              IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeNotExist{x}))));
  EXPECT_TRUE(tree.is_node_unexist(x));
  EXPECT_EQ(tree.children(kRoot), std::nullopt);
  EXPECT_THAT(tree.get_meta(x),
              IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeNotExist{x}))));
  EXPECT_THAT(tree.delete_(x), IsErr(QuomError(QuomTreeError(QuomTreeError::TreeNodeNotExist{x}))));
  EXPECT_EQ(tree.__internal__next_tree_id().value(), (TreeID{18446744073709551615ull, 0}));
  QuomDoc doc;
  auto slot = open_txn(doc);
  EXPECT_THAT(tree.create_with_txn(**slot, kRoot, 0), IsErr(misuse("inner_state")));
  // An empty detached tree attaches as an empty tree.
  const MapHandler map = *doc.try_get_map("m");
  const Handler made = map.insert_container_with_txn(**slot, "t", tree).value();
  EXPECT_EQ(made.get_value(), QuomValue(QuomList{}));
}

TEST(TreeHandler, AttachingAnAttachedTreeCopiesInPreOrderWithMetaMaps) {
  QuomDoc doc;
  const TreeHandler source = *doc.try_get_tree("t");
  {
    auto slot = open_txn(doc);
    Transaction& txn = **slot;
    const TreeID a = source.create_with_txn(txn, kRoot, 0).value();
    const TreeID b = source.create_with_txn(txn, kRoot, 1).value();
    const TreeID a1 = source.create_with_txn(txn, a, 0).value();
    const TreeID a2 = source.create_with_txn(txn, a, 1).value();
    for (const auto& [id, name] :
         std::vector<std::pair<TreeID, const char*>>{{a, "A"}, {b, "B"}, {a1, "A1"}, {a2, "A2"}}) {
      ASSERT_THAT(source.get_meta(id).value().insert_with_txn(txn, "name", QuomValue(name)),
                  IsOk());
    }
  }
  const QuomValue before = source.get_value();
  const MapHandler map = *doc.try_get_map("m");
  Handler copy_handle = map.insert_container("copy", source).value();
  const TreeHandler copy = *copy_handle.get_if<TreeHandler>();
  EXPECT_NE(copy.id(), source.id());
  EXPECT_EQ(source.get_value(), before);

  // The copy's nodes by creation counter: A, A1, A2, B.
  std::vector<std::pair<Counter, std::string>> made;
  std::vector<std::pair<TreeID, std::string>> shape;
  std::vector<const TreeNodeWithChildren*> stack;
  const std::vector<TreeNodeWithChildren> top = copy.get_all_hierarchy_nodes_under(kRoot);
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const TreeNodeWithChildren* n = stack.back();
    stack.pop_back();
    const std::string name =
        copy.get_meta(n->id).value().get("name")->get_if<QuomStringValue>()->get();
    made.emplace_back(n->id.counter, name);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  ASSERT_EQ(made.size(), 4u);
  std::vector<std::string> preorder;
  for (const auto& [c, name] : made) preorder.push_back(name);
  EXPECT_EQ(preorder, (std::vector<std::string>{"A", "A1", "A2", "B"}));
  std::sort(made.begin(), made.end());
  std::vector<std::string> by_counter;
  for (const auto& [c, name] : made) by_counter.push_back(name);
  EXPECT_EQ(by_counter, (std::vector<std::string>{"A", "A1", "A2", "B"}));
}

}  // namespace tree_handler_test_local
}  // namespace
}  // namespace quom
