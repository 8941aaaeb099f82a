// Two replicas of one tree that move nodes across each other, and meet through update blobs.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace tree_convergence_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

const TreeParentId kRoot = TreeParentId::Root{};

// The receiving half of an update exchange, as an editor's update arrives.
Result<void, QuomError> import_updates(const QuomDoc& doc, const Bytes& blob) {
  QUOM_TRY(doc.import_with_history_mode(blob, InternalString(""), false));
  return {};
}

Bytes updates_for(const QuomDoc& from, const QuomDoc& to) {
  return from.export_(ExportMode::Updates{to.oplog_vv()}).value();
}

// Every node reaches the root or the deleted root within as many steps as there are nodes.
void expect_acyclic(const TreeHandler& tree, const std::vector<TreeID>& nodes) {
  for (const TreeID n : nodes) {
    std::optional<TreeParentId> at = tree.get_node_parent(n);
    size_t steps = 0;
    while (at && node_of(*at) != nullptr && steps <= nodes.size()) {
      at = tree.get_node_parent(*node_of(*at));
      ++steps;
    }
    ASSERT_TRUE(at.has_value()) << debug_string(n);
    EXPECT_EQ(node_of(*at), nullptr) << "a cycle through " << debug_string(n);
  }
}

TEST(TreeHandlerConvergence, CrossedMovesConvergeThroughUpdateBlobs) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first);
    FixedPeerIds peers({1, 2});
    QuomDoc a;
    QuomDoc b;
    a.start_auto_commit();
    b.start_auto_commit();
    const TreeHandler ta = *a.try_get_tree("t");
    const TreeHandler tb = *b.try_get_tree("t");
    std::vector<TreeID> ids;  // X, Y, S, P1, P2
    {
      auto slot = a.inner()->txn->lock();
      for (size_t i = 0; i < 5; ++i) ids.push_back(ta.create_with_txn(**slot, kRoot, i).value());
    }
    commit_and_renew(a);
    ASSERT_THAT(import_updates(b, updates_for(a, b)), IsOk());
    ASSERT_EQ(tb.get_value(), ta.get_value());
    const TreeID x = ids[0], y = ids[1], s = ids[2], p1 = ids[3], p2 = ids[4];
    const FractionalIndex first = *FractionalIndex::new_index(std::nullopt, std::nullopt);

    ASSERT_EQ(ta.move_at_with_target_for_apply_diff(y, first, x).value(), true);
    ASSERT_EQ(ta.move_at_with_target_for_apply_diff(p1, first, s).value(), true);
    ASSERT_EQ(tb.move_at_with_target_for_apply_diff(x, first, y).value(), true);
    ASSERT_EQ(tb.move_at_with_target_for_apply_diff(p2, first, s).value(), true);
    commit_and_renew(a);
    commit_and_renew(b);

    const Bytes to_a = updates_for(b, a);
    const Bytes to_b = updates_for(a, b);
    if (a_first) {
      ASSERT_THAT(import_updates(a, to_a), IsOk());
      ASSERT_THAT(import_updates(b, to_b), IsOk());
    } else {
      ASSERT_THAT(import_updates(b, to_b), IsOk());
      ASSERT_THAT(import_updates(a, to_a), IsOk());
    }
    EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
    EXPECT_EQ(ta.get_value(), tb.get_value());
    for (const TreeID n : ids) {
      EXPECT_EQ(ta.get_node_parent(n), tb.get_node_parent(n)) << debug_string(n);
    }
    expect_acyclic(ta, ids);
    expect_acyclic(tb, ids);
    // Exactly one of the crossed moves took effect, and the shared node has one parent.
    const bool x_under_y = ta.get_node_parent(x) == TreeParentId(y);
    const bool y_under_x = ta.get_node_parent(y) == TreeParentId(x);
    EXPECT_NE(x_under_y, y_under_x);
    const std::optional<TreeParentId> s_parent = ta.get_node_parent(s);
    EXPECT_TRUE(s_parent == TreeParentId(p1) || s_parent == TreeParentId(p2));
  }
}

}  // namespace tree_convergence_test_local
}  // namespace
}  // namespace quom
