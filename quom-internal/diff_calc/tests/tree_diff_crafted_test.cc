// A received tree history with ops no honest editor makes: a node created under itself, moves
// under nodes never created, moves and a delete of a node before its creation, a delete of a
// node never created, a move that closes a cycle. Imported in Linear mode, in
// ImportGreaterUpdates mode, and reached by checkouts in both directions, it gives one tree, and
// nothing stops the process, events included.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/tree_diff_test_util.h"
#include "quom-internal/encoding/apply_decoded_changes.h"

namespace quom {
namespace {
namespace tree_diff_crafted_test_local {

using testing::IsOk;
using tree_diff_test::debug_string;
using tree_diff_test::Placement;
using tree_diff_test::placement_of;
using tree_diff_test::pos;
using tree_diff_test::Replica;
using tree_diff_test::TreeHistory;

constexpr TreeID kA{1, 0};
constexpr TreeID kX{1, 1};       // created under itself
constexpr TreeID kY{1, 5};       // moved and deleted before its creation
constexpr TreeID kW{1, 6};       // created under Y
constexpr TreeID kV{3, 2};       // created under W before W exists
constexpr TreeID kU{3, 3};       // an honest create under A
constexpr TreeID kNever{99, 7};  // never created
constexpr TreeID kGone{9, 9};    // never created

TreeOp create(TreeID node, std::optional<TreeID> parent) {
  return TreeOp{TreeOp::Create{node, parent, pos(0x80)}};
}
TreeOp move(TreeID node, std::optional<TreeID> parent) {
  return TreeOp{TreeOp::Move{node, parent, pos(0x81)}};
}
TreeOp del(TreeID node) {
  return TreeOp{TreeOp::Delete{node}};
}

// A under the root; then peer 1's chain on it, and concurrently peer 3's.
struct Crafted : ::testing::Test {
  void SetUp() override {
    h.add(1, {create(kA, std::nullopt)});
    base = h.vv();
    const Frontiers on_base = h.frontiers_of(base);
    for (const TreeOp& op : {create(kX, kX), move(kA, kNever), move(kY, std::nullopt), del(kGone),
                             create(kY, kA), create(kW, kY), move(kW, kX), move(kA, kW)}) {
      h.add(1, {op});
    }
    chain = h.vv();
    // Lamport 1 to 4: all before Y's creation (5) and W's (6).
    for (const TreeOp& op : {move(kY, kA), del(kY), create(kV, kW), create(kU, kA)}) {
      h.add(3, {op}, h.vv().get(3) == 0 ? on_base : Frontiers(ID{3, h.vv().get(3) - 1}));
    }
    all = h.vv();
    // The rule keeps exactly the honest ops.
    const Placement want = {
        {kA, {TreeParentId::Root{}, pos(0x80), IdFull{1, 0, 0}}},
        {kY, {kA, pos(0x80), IdFull{1, 5, 5}}},
        {kW, {kY, pos(0x80), IdFull{1, 6, 6}}},
        {kU, {kA, pos(0x80), IdFull{3, 4, 3}}},
    };
    ASSERT_EQ(debug_string(h.model(all)), debug_string(want));
  }

  // `r` moved from `from` to `to` by `calc`; its tree also reaches a state that applies the
  // tree's record with events.
  void step(Replica& r, DiffCalculator& calc, const VersionVector& from, const VersionVector& to,
            TreeState& evented) {
    std::vector<InternalContainerDiff> records;
    r.move_to(calc, from, to, &records);
    ASSERT_FALSE(HasFatalFailure());
    for (InternalContainerDiff& d : records) {
      const InternalDiff* diff = d.diff.as_internal();
      ASSERT_NE(diff, nullptr);
      (void)evented.apply_diff_and_convert(*diff, {r.doc, d.mode});
    }
    const std::string want = debug_string(h.model(to));
    EXPECT_EQ(debug_string(r.tree_now()), want);
    EXPECT_EQ(debug_string(placement_of(evented)), want);
  }

  // The changes of `h` that `vv` holds and `known` lacks, in the replica's arena.
  std::vector<Change> changes_in(const Replica& r, const VersionVector& known,
                                 const VersionVector& vv) const {
    std::vector<Change> out;
    for (const Change& c : h.changes) {
      if (vv.includes_id(c.id) && !known.includes_id(c.id)) out.push_back(c);
    }
    return r.own(std::move(out));
  }

  TreeHistory h;
  VersionVector base, chain, all;
};

DiffMode mode_of(const Replica& r, const VersionVector& from, const VersionVector& to) {
  auto replay = r.oplog.try_iter_from_replay_base_causally(from, r.frontiers_of(from), to,
                                                           r.frontiers_of(to));
  QUOM_CHECK(replay.ok());
  return replay.value().mode;
}

TEST_F(Crafted, LinearImportOfTheChain) {
  Replica r;
  TreeState evented(r.tree);
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, {}, base)), IsOk());
  DiffCalculator first = DiffCalculator::once();
  step(r, first, {}, base, evented);
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, base, chain)), IsOk());
  ASSERT_EQ(mode_of(r, base, chain), DiffMode::kLinear);
  DiffCalculator linear = DiffCalculator::once();
  step(r, linear, base, chain, evented);
  // Peer 3's branch then comes concurrently.
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, chain, all)), IsOk());
  DiffCalculator rest = DiffCalculator::once();
  step(r, rest, chain, all, evented);
}

TEST_F(Crafted, ImportGreaterUpdatesOfBothBranches) {
  Replica r;
  TreeState evented(r.tree);
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, {}, base)), IsOk());
  DiffCalculator first = DiffCalculator::once();
  step(r, first, {}, base, evented);
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, base, all)), IsOk());
  ASSERT_EQ(mode_of(r, base, all), DiffMode::kImportGreaterUpdates);
  DiffCalculator greater = DiffCalculator::once();
  step(r, greater, base, all, evented);
}

TEST_F(Crafted, CheckoutsBackAndForth) {
  Replica r;
  TreeState evented(r.tree);
  ASSERT_THAT(apply_decoded_changes_to_oplog(r.oplog, changes_in(r, {}, all)), IsOk());
  DiffCalculator kept = DiffCalculator::kept();
  const VersionVector peer3 = VersionVector{{1, 1}, {3, 4}};
  const VersionVector half = VersionVector{{1, 6}, {3, 2}};
  VersionVector at;
  for (const VersionVector& to :
       {all, base, chain, VersionVector(), half, all, peer3, chain, all}) {
    SCOPED_TRACE(at.debug_string() + " -> " + to.debug_string());
    step(r, kept, at, to, evented);
    ASSERT_FALSE(HasFatalFailure());
    at = to;
  }
}

}  // namespace tree_diff_crafted_test_local
}  // namespace
}  // namespace quom
