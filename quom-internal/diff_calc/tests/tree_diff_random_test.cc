// Random concurrent tree histories of three peers (creates, moves that cross each other, deletes,
// moves out of and within deleted subtrees), checked against a plain Lamport-order replay:
//  - the tree diff between two versions, applied to the tree at the first, gives the tree at the
//    second, with one cache moving from pair to pair;
//  - document states reach the same trees by importing the history in shuffled batches through
//    Once calculators, and by checking out between random versions with a kept calculator.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/tree_diff_test_util.h"
#include "quom-internal/encoding/apply_decoded_changes.h"

namespace quom {
namespace {
namespace tree_diff_random_test_local {

using testing::IsOk;
using tree_diff_test::debug_string;
using tree_diff_test::Placement;
using tree_diff_test::placement_of;
using tree_diff_test::pos;
using tree_diff_test::Replica;
using tree_diff_test::TreeHistory;

constexpr PeerID kPeers = 3;

// Fills `h` with `steps` changes; each peer works on its own view, which now and then takes in
// another peer's. Every op is one the peer's own tree allows, so cycles and lost parents come
// from concurrency only.
std::vector<VersionVector> generate(TreeHistory& h, std::mt19937& rng, int steps) {
  std::vector<VersionVector> views(kPeers + 1), versions;
  for (int step = 0; step < steps; ++step) {
    const PeerID peer = 1 + rng() % kPeers;
    VersionVector& view = views[peer];
    if (rng() % 3 == 0) view.extend_to_include_vv(views[1 + rng() % kPeers]);
    const Placement seen = h.model(view);
    std::vector<TreeID> nodes;
    for (const auto& [node, placed] : seen) nodes.push_back(node);
    auto any_node = [&]() { return nodes[rng() % nodes.size()]; };
    auto a_position = [&]() { return pos(static_cast<uint8_t>(0x7f + rng() % 3)); };
    // Whether `node` is `parent` or one of its ancestors in the peer's tree.
    auto under = [&](TreeID node, TreeID parent) {
      for (TreeParentId at = parent; const TreeID* p = node_of(at); at = seen.at(*p).parent) {
        if (*p == node) return true;
      }
      return false;
    };

    const uint32_t dice = rng() % 20;
    const TreeID next = h.next_node(peer);
    TreeOp op{TreeOp::Delete{next}};
    if (nodes.empty() || dice < 7) {
      std::optional<TreeID> parent;
      if (!nodes.empty() && rng() % 4 != 0) parent = any_node();
      op = TreeOp{TreeOp::Create{next, parent, a_position()}};
    } else if (dice < 16) {
      const TreeID node = any_node();
      std::optional<TreeID> parent;
      if (rng() % 4 != 0) parent = any_node();
      if (parent && under(node, *parent)) parent.reset();
      op = TreeOp{TreeOp::Move{node, parent, a_position()}};
    } else {
      op = TreeOp{TreeOp::Delete{any_node()}};
    }
    h.add(peer, {op}, h.frontiers_of(view));
    view.set(peer, h.vv().get(peer));
    versions.push_back(view);
  }
  versions.push_back(VersionVector());
  versions.push_back(h.vv());
  return versions;
}

TEST(TreeDiffModel, TheDiffBetweenTwoVersionsLeadsFromOneModelToTheOther) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TreeHistory h;
    const std::vector<VersionVector> versions = generate(h, rng, 80);
    auto doc = std::make_shared<QuomDocInner>();
    for (int pair = 0; pair < 40; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      Result<std::vector<TreeDeltaItem>, QuomError> items = h.tree_diff(from, to);
      ASSERT_THAT(items, IsOk());
      const Placement want = h.model(to);
      TreeState silent = tree_diff_test::state_of(h.tree, h.model(from));
      ASSERT_THAT(silent.apply_diff(TreeDelta{items.value()}, {doc, DiffMode::kCheckout}), IsOk());
      ASSERT_EQ(debug_string(placement_of(silent)), debug_string(want));
      // With events too: that path reads the old place of every node an item names.
      TreeState evented = tree_diff_test::state_of(h.tree, h.model(from));
      (void)evented.apply_diff_and_convert(TreeDelta{items.value()}, {doc, DiffMode::kCheckout});
      ASSERT_EQ(debug_string(placement_of(evented)), debug_string(want));
    }
  }
}

TEST(TreeDiffEndToEnd, ImportsInBatchesReachTheModel) {
  std::map<DiffMode, int> modes;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::to_string(seed) + (shuffled ? " shuffled" : " in causal order"));
      std::mt19937 rng(seed);
      TreeHistory h;
      generate(h, rng, 80);
      std::vector<Change> rest = h.changes;
      if (shuffled) std::shuffle(rest.begin(), rest.end(), rng);
      Replica r;
      std::vector<Change> mine = r.own(std::move(rest));
      for (size_t at = 0; at < mine.size() && !HasFatalFailure();) {
        const size_t n = std::min<size_t>(mine.size() - at, 1 + rng() % 12);
        std::vector<Change> batch(mine.begin() + static_cast<std::ptrdiff_t>(at),
                                  mine.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        const VersionVector from = r.vv();
        ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, std::move(batch)), IsOk());
        if (r.vv() == from) continue;  // every change of the batch waits for a dep
        const Frontiers from_f = r.frontiers_of(from), to_f = r.frontiers_of(r.vv());
        auto replay = r.oplog.try_iter_from_replay_base_causally(from, from_f, r.vv(), to_f);
        ASSERT_THAT(replay, IsOk());
        ++modes[replay.value().mode];
        DiffCalculator once = DiffCalculator::once();
        r.move_to(once, from, r.vv());
        ASSERT_EQ(debug_string(r.tree_now()), debug_string(h.model(r.vv())));
      }
      ASSERT_EQ(r.vv(), h.vv());
    }
  }
  // The batches took every import mode.
  EXPECT_GT(modes[DiffMode::kLinear], 0);
  EXPECT_GT(modes[DiffMode::kImportGreaterUpdates], 0);
  EXPECT_GT(modes[DiffMode::kImport], 0);
}

TEST(TreeDiffEndToEnd, KeptCheckoutsBetweenRandomVersionsReachTheModel) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TreeHistory h;
    const std::vector<VersionVector> versions = generate(h, rng, 80);
    Replica r;
    ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, r.own(h.changes)), IsOk());
    DiffCalculator kept = DiffCalculator::kept();
    VersionVector at;
    for (int step = 0; step < 40; ++step) {
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(at.debug_string() + " -> " + to.debug_string());
      r.move_to(kept, at, to);
      ASSERT_FALSE(HasFatalFailure());
      at = to;
      ASSERT_EQ(debug_string(r.tree_now()), debug_string(h.model(at)));
    }
  }
}

}  // namespace tree_diff_random_test_local
}  // namespace
}  // namespace quom
