#include "quom-internal/diff_calc/movable_list_diff_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/list_test_util.h"

namespace quom {
namespace {
namespace movable_list_diff_calculator_test_local {

using list_test::del;
using list_test::insert;
using list_test::ints;
using list_test::ListHistory;
using list_test::MovableElement;
using list_test::move;
using list_test::root_movable;
using list_test::set;
using list_test::States;
using list_test::states_at;
using testing::IsOk;

struct MovableListDiffTest : ::testing::Test {
  ListHistory h;
  ContainerIdx list = h.idx(root_movable());

  IdFull add(PeerID peer, InnerContent op, std::optional<Frontiers> deps = std::nullopt) {
    return h.add(peer, {{root_movable(), std::move(op)}}, std::move(deps));
  }
  // The rich op of the stored change starting at `id`, kept alive in `kept_`.
  RichOp op_at(const ID& id) { return list_test::stored_op(h.oplog, id, kept_).op; }
  Result<DiffCalcResult, QuomError> checkout(DiffCalculator& calc, const VersionVector& from,
                                             const VersionVector& to) {
    return h.diff(calc, from, to);
  }

  std::vector<std::unique_ptr<Change>> kept_;
};

TEST_F(MovableListDiffTest, TwoConcurrentMovesInLinearModeRecordTheGreaterLamportAndPeer) {
  // one_later: peer 1 sets the element before moving it, so its move has the greater Lamport.
  for (const bool one_later : {false, true}) {
    SCOPED_TRACE(one_later);
    ListHistory g;
    auto put = [&](PeerID peer, InnerContent op, std::optional<Frontiers> deps) {
      return g.add(peer, {{root_movable(), std::move(op)}}, std::move(deps));
    };
    const IdFull ins = put(1, insert(ints({7, 8}), 0), std::nullopt);
    const Frontiers after_insert = g.oplog.dag().frontiers();
    if (one_later) put(1, set(ins.idlp(), QuomValue(1)), std::nullopt);
    const IdFull m1 = put(1, move(0, ins.idlp(), 1), std::nullopt);
    const IdFull m2 = put(2, move(0, ins.idlp(), 1), after_insert);
    const IdLp want = std::max(m1.idlp(), m2.idlp());
    EXPECT_EQ(want.peer, one_later ? 1u : 2u);
    for (const bool one_first : {true, false}) {
      SCOPED_TRACE(one_first);
      MovableListDiffCalculator calc;
      calc.start_tracking(g.oplog, VersionVector(), DiffMode::kLinear);
      std::vector<std::unique_ptr<Change>> kept;
      auto feed = [&](ID id) {
        const list_test::StoredRichOp op = list_test::stored_op(g.oplog, id, kept);
        ASSERT_THAT(calc.apply_change(g.oplog, op.op, &op.before), IsOk());
      };
      feed(ins.id());
      if (one_later) feed(ID{1, 2});
      feed(one_first ? m1.id() : m2.id());
      feed(one_first ? m2.id() : m1.id());
      const auto& changes = calc.element_changes();
      ASSERT_TRUE(changes.contains(CompactIdLp::from(ins.idlp())));
      EXPECT_EQ(changes.at(CompactIdLp::from(ins.idlp())).pos, want);
      EXPECT_EQ(calc.position_elements().size(), 2u);
      // Linear mode hands the record over as it is.
      const DiffCalcVersionInfo info{VersionVector(),           g.vv(),          Frontiers(),
                                     g.oplog.dag().frontiers(), VersionVector(), true};
      auto out = calc.calculate_diff(g.idx(root_movable()), g.oplog, info,
                                     [&](const ContainerID& id) { return g.idx(id); });
      ASSERT_THAT(out, IsOk());
      EXPECT_EQ(out.value().mode, DiffMode::kLinear);
      const auto& d = std::get<MovableListInnerDelta>(out.value().diff.variant);
      EXPECT_EQ(d.elements.at(CompactIdLp::from(ins.idlp())).pos, want);
      EXPECT_TRUE(calc.element_changes().empty());
    }
  }
}

TEST_F(MovableListDiffTest, InsertedThenMovedInCheckoutModeInsertsTheMovesItem) {
  const IdFull a = add(1, insert(ints({7, 8}), 0));
  const IdFull m = add(1, move(0, a.idlp(), 1));
  DiffCalculator kept = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = checkout(kept, VersionVector(), h.vv());
  ASSERT_THAT(r, IsOk());
  const auto* d = calc_test::delta_of<MovableListInnerDelta>(r.value(), list);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(calc_test::record_of(r.value(), list)->mode, DiffMode::kCheckout);
  // The second element's item, then the move's: the first element's own item is gone.
  std::vector<IdFull> inserted;
  for (const auto& item : d->list.vec()) {
    ASSERT_TRUE(item.is_insert());
    for (const IdFull& id : item.as_insert()->insert.ids) inserted.push_back(id);
  }
  EXPECT_EQ(inserted, (std::vector<IdFull>{IdFull{1, 1, 1}, m}));
  const ElementDelta& e = d->elements.at(CompactIdLp::from(a.idlp()));
  EXPECT_EQ(e.pos, m.idlp());
  EXPECT_TRUE(e.value_updated);
  EXPECT_EQ(e.value, QuomValue(int64_t{7}));
  EXPECT_EQ(e.value_id, a.idlp());

  States s = states_at(h, VersionVector());
  s.apply(r.value());
  EXPECT_THAT(
      s.movable(list),
      ::testing::ElementsAre(MovableElement{QuomValue(int64_t{8}), {1, 1}, {1, 1}, {1, 1}},
                             MovableElement{QuomValue(int64_t{7}), a.idlp(), m.idlp(), a.idlp()}));
}

TEST_F(MovableListDiffTest, ASetMovesNothingAndTheElementKeepsItsPosition) {
  const IdFull a = add(1, insert(ints({7, 8}), 0));
  const VersionVector v1 = h.vv();
  const IdFull s = add(2, set(a.idlp(), QuomValue("x")));
  DiffCalculator kept = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = checkout(kept, v1, h.vv());
  ASSERT_THAT(r, IsOk());
  const auto* d = calc_test::delta_of<MovableListInnerDelta>(r.value(), list);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->list.empty());
  ASSERT_EQ(d->elements.size(), 1u);
  EXPECT_EQ(d->elements.at(CompactIdLp::from(a.idlp())),
            (ElementDelta{a.idlp(), QuomValue("x"), true, s.idlp()}));

  // Directly: integrating the set leaves the tracker's rope as it was.
  ListTracker t;
  PositionElements moves;
  ASSERT_THAT(
      MovableListDiffCalculator::apply_op_to_tracker(t, moves, h.oplog, op_at(a.id()), true),
      IsOk());
  const size_t leaves = t.sequence().rope().tree().size();
  const VersionVector current = t.sequence().current_vv();
  ASSERT_THAT(
      MovableListDiffCalculator::apply_op_to_tracker(t, moves, h.oplog, op_at(s.id()), true),
      IsOk());
  EXPECT_EQ(t.sequence().rope().tree().size(), leaves);
  EXPECT_EQ(t.sequence().current_vv(), current);
}

TEST_F(MovableListDiffTest, AnElementWithoutAPositionAtTheTargetIsLeftOut) {
  add(1, insert(ints({7}), 0));
  const VersionVector v1 = h.vv();
  DiffCalculator kept = DiffCalculator::kept();
  ASSERT_THAT(checkout(kept, VersionVector(), v1), IsOk());
  // The element recorded by the first calculation stays recorded; at the empty version it has
  // no position, so only the list part remains.
  Result<DiffCalcResult, QuomError> r = checkout(kept, v1, VersionVector());
  ASSERT_THAT(r, IsOk());
  const auto* d = calc_test::delta_of<MovableListInnerDelta>(r.value(), list);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->elements.empty());
  ASSERT_EQ(d->list.size(), 1u);
  EXPECT_TRUE(d->list.vec()[0].is_delete());
}

TEST_F(MovableListDiffTest, AMoveShownAgainAfterACheckoutIsNotIntegratedTwice) {
  const IdFull a = add(1, insert(ints({7, 8}), 0));
  const VersionVector v1 = h.vv();
  const IdFull m = add(1, move(0, a.idlp(), 1));
  ListTracker t;
  PositionElements moves;
  ASSERT_THAT(
      MovableListDiffCalculator::apply_op_to_tracker(t, moves, h.oplog, op_at(a.id()), true),
      IsOk());
  t.sequence()._checkout(v1, false);
  ASSERT_THAT(
      MovableListDiffCalculator::apply_op_to_tracker(t, moves, h.oplog, op_at(m.id()), true),
      IsOk());
  const size_t leaves = t.sequence().rope().tree().size();
  t.sequence()._checkout(v1, false);
  ASSERT_THAT(
      MovableListDiffCalculator::apply_op_to_tracker(t, moves, h.oplog, op_at(m.id()), true),
      IsOk());
  EXPECT_EQ(t.sequence().rope().tree().size(), leaves);
  EXPECT_EQ(t.sequence().current_vv(), h.vv());
  EXPECT_EQ(moves.at(m.id()), a.idlp());
  // Shown again: the rope differs from v1 by the element's move.
  const Result<ListRawDelta, QuomError> d = ListDiffCalculator::list_delta_of(
      t, list, h.oplog, v1, h.vv(), [&](const ContainerID& id) { return h.idx(id); });
  ASSERT_THAT(d, IsOk());
  ASSERT_EQ(d.value().size(), 3u);
  EXPECT_TRUE(d.value().vec()[0].is_delete());
  EXPECT_TRUE(d.value().vec()[1].is_retain());
  EXPECT_EQ(d.value().vec()[2].as_insert()->insert.elem_id, CompactIdLp::from(a.idlp()));
}

TEST_F(MovableListDiffTest, AValueSetBetweenTheVersionsOfAMovedElementIsReadAtBoth) {
  // Checkout and Import read positions and values at both versions: unchanged ones say so.
  const IdFull a = add(1, insert(ints({7, 8}), 0));
  const IdFull m = add(1, move(0, a.idlp(), 1));
  const VersionVector v1 = h.vv();
  const IdFull again = add(2, set(a.idlp(), QuomValue(int64_t{7})));  // the same value
  DiffCalculator kept = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = checkout(kept, v1, h.vv());
  ASSERT_THAT(r, IsOk());
  const auto* d = calc_test::delta_of<MovableListInnerDelta>(r.value(), list);
  ASSERT_NE(d, nullptr);
  const ElementDelta& e = d->elements.at(CompactIdLp::from(a.idlp()));
  EXPECT_EQ(e.pos, m.idlp());
  EXPECT_FALSE(e.value_updated);
  EXPECT_EQ(e.value_id, again.idlp());
}

}  // namespace movable_list_diff_calculator_test_local
}  // namespace
}  // namespace quom
