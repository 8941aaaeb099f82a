#include "quom-internal/diff_calc/list_diff_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/list_test_util.h"

namespace quom {
namespace {
namespace list_diff_calculator_test_local {

using list_test::del;
using list_test::Element;
using list_test::insert;
using list_test::ints;
using list_test::ListHistory;
using list_test::root_list;
using list_test::States;
using list_test::states_at;
using testing::IsOk;

// One change holding the op, kept alive for the rich ops that borrow it.
struct OneOp {
  Change change;
  OneOp(PeerID peer, Counter counter, Lamport lamport, InnerContent content) {
    change.id = ID{peer, counter};
    change.lamport = lamport;
    change.ops.push(Op{counter, ContainerIdx::from_u32(0), std::move(content)});
  }
  RichOp whole() const { return RichOp::borrowed(change, change.ops[0], 0, atoms()); }
  RichOp part(size_t from, size_t to) const {
    return RichOp::borrowed(change, change.ops[0], from, to);
  }
  size_t atoms() const { return change.ops[0].atom_len(); }
};

// The tracker's difference as list steps with the values of its store.
ListRawDelta delta_of(ListTracker& t, const VersionVector& from, const VersionVector& to) {
  const ListHistory h;  // no history: the trackers here hold only known values
  Result<ListRawDelta, QuomError> r = ListDiffCalculator::list_delta_of(
      t, ContainerIdx::from_u32(0), h.oplog, from, to,
      [](const ContainerID&) { return ContainerIdx::from_u32(0); });
  EXPECT_THAT(r, IsOk());
  return r.ok() ? std::move(r).value() : ListRawDelta();
}

// "R3 D1 I[I64(2)]@1/1 ": items by kind, with the values and first id (counter/peer) of inserts.
std::string show(const ListRawDelta& d) {
  std::string out;
  for (const auto& item : d.vec()) {
    if (const auto* r = item.as_retain()) out += "R" + std::to_string(r->retain) + " ";
    if (const auto* x = item.as_delete()) out += "D" + std::to_string(x->delete_len) + " ";
    if (const auto* i = item.as_insert()) {
      const SliceWithId& s = i->insert;
      out += "I[";
      if (const auto* one = std::get_if<QuomValue>(&s.values)) {
        out += debug_string(*one);
      } else {
        const char* sep = "";
        for (const QuomValue& v : std::get<ValueSlice>(s.values).values()) {
          out += sep + debug_string(v);
          sep = ",";
        }
      }
      out += "]@" + std::to_string(s.id.counter) + "/" + std::to_string(s.id.peer) + " ";
    }
  }
  return out;
}

TEST(ListTracker, AnInsertHiddenByACheckoutIsShownAgainWithoutStoringItTwice) {
  ListTracker t;
  const OneOp op(1, 0, 0, insert(ints({1, 2, 3}), 0));
  ASSERT_THAT(t.apply_op(op.whole()), IsOk());
  t.sequence()._checkout(VersionVector(), false);
  ASSERT_THAT(t.apply_op(op.whole()), IsOk());
  EXPECT_EQ(t.value_len(), 3u);
  EXPECT_EQ(t.entry_count(), 1u);
  EXPECT_EQ(t.sequence().current_vv(), (VersionVector{{1, 3}}));
  EXPECT_EQ(show(delta_of(t, VersionVector(), VersionVector{{1, 3}})),
            "I[I64(1),I64(2),I64(3)]@0/1 ");
}

TEST(ListTracker, OfAPartlyIntegratedInsertOnlyTheRestIsStoredAndInserted) {
  // [9] by peer 2, then peer 1's insert of [1, 2, 3] at position 1 is replayed first cut at its
  // second value and then whole.
  ListTracker t;
  const OneOp first(2, 0, 0, insert(ints({9}), 0));
  ASSERT_THAT(t.apply_op(first.whole()), IsOk());
  const OneOp op(1, 0, 5, insert(ints({1, 2, 3}), 1));
  const VersionVector before{{2, 1}};
  t.sequence()._checkout(before, false);
  ASSERT_THAT(t.apply_op(op.part(0, 2)), IsOk());
  ASSERT_EQ(t.value_len(), 3u);
  t.sequence()._checkout(before, false);
  ASSERT_THAT(t.apply_op(op.whole()), IsOk());
  // The third value alone was added, after the two shown again, with id and Lamport + 2.
  EXPECT_EQ(t.value_len(), 4u);
  EXPECT_EQ(t.sequence().applied_vv(), (VersionVector{{1, 3}, {2, 1}}));
  ListRawDelta d = delta_of(t, before, VersionVector{{1, 3}, {2, 1}});
  EXPECT_EQ(show(d), "R1 I[I64(1),I64(2),I64(3)]@0/1 ");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.vec()[1].as_insert()->insert.id, (IdFull{1, 5, 0}));
  // Peer 2's value and the one range of peer 1's list that both parts joined into.
  EXPECT_EQ(t.entry_count(), 2u);
}

TEST(ListTracker, ConsecutiveInsertsFromOneSharedListMakeOneStoreEntry) {
  const ValueSlice all = ValueSlice::from_values(ints({1, 2, 3, 4}));
  struct Case {
    std::string_view name;
    ValueSlice second;
    size_t entries;
  };
  const Case kCases[] = {
      {"the range continues", all.slice(2, 4), 1},
      {"a gap in the range", all.slice(3, 4), 2},
      {"another list", ValueSlice::from_values(ints({3, 4})), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListTracker t;
    const OneOp a(1, 0, 0, InnerListOp::Insert{all.slice(0, 2), 0});
    const OneOp b(1, 2, 2, InnerListOp::Insert{c.second, 2});
    ASSERT_THAT(t.apply_op(a.whole()), IsOk());
    ASSERT_THAT(t.apply_op(b.whole()), IsOk());
    EXPECT_EQ(t.entry_count(), c.entries);
    const uint32_t n = t.value_len();
    QuomList read;
    t.for_each_value_in(0, n, [&](const ValueSlice& part, uint32_t offset) {
      EXPECT_EQ(offset, read.size());
      for (const QuomValue& v : part.values()) read.push_back(v);
    });
    EXPECT_EQ(read.size(), n);
  }
}

TEST(ListTrackerDeathTest, MoreValuesThanIndexesStop) {
  ListTracker t;
  // A pending range claims its values without holding them.
  const OneOp op(
      1, 0, 0,
      InnerListOp::Insert{
          ValueSlice::from_shared(CowPtr<QuomList>::make(), 0, ListTracker::kMaxValues + 1), 0});
  EXPECT_DEATH((void)t.apply_op(op.whole()), "list tracker values exceed the u32 index space");
}

TEST(ListTracker, ReceivedPositionsThatDoNotFitAreRefused) {
  struct Case {
    std::string_view name;
    InnerContent op;
  };
  const Case kCases[] = {
      {"a delete before the start", del(ID{1, 0}, 1, -3)},
      {"a delete past the placeholder", del(ID{1, 0}, richtext::Tracker::kUnknownLen, 1)},
      {"an insert past the placeholder", insert(ints({1}), richtext::Tracker::kUnknownLen + 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListTracker t;
    const OneOp op(3, 0, 0, c.op);
    EXPECT_FALSE(t.apply_op(op.whole()).ok());
  }
}

// ---- The calculator through the driver -------------------------------------------------------

struct ListDiffTest : ::testing::Test {
  ListHistory h;
  ContainerIdx list = h.idx(root_list());

  IdFull add(PeerID peer, InnerContent op, std::optional<Frontiers> deps = std::nullopt) {
    return h.add(peer, {{root_list(), std::move(op)}}, std::move(deps));
  }
  std::vector<QuomValue> values_at(const VersionVector& vv) {
    std::vector<QuomValue> out;
    for (const Element& e : states_at(h, vv).list(list)) out.push_back(e.value);
    return out;
  }
  // The state at `from` given the diff to `to`, through `calc`.
  std::vector<Element> moved(DiffCalculator& calc, const VersionVector& from,
                             const VersionVector& to) {
    States s = states_at(h, from);
    Result<DiffCalcResult, QuomError> r = h.diff(calc, from, to);
    EXPECT_THAT(r, IsOk());
    if (!r.ok()) return {};
    for (const InternalContainerDiff& d : r.value().diffs) EXPECT_EQ(d.mode, DiffMode::kCheckout);
    s.apply(r.value());
    return s.list(list);
  }
};

TEST_F(ListDiffTest, AReversedDeleteOfThreeAtFiveDeletesPositionsThreeToFive) {
  add(1, insert(ints({0, 1, 2, 3, 4, 5, 6, 7}), 0));
  const VersionVector before = h.vv();
  add(2, del(ID{1, 3}, 5, -3));
  EXPECT_THAT(values_at(h.vv()), ::testing::ElementsAreArray(ints({0, 1, 2, 6, 7})));
  Result<DiffCalcResult, QuomError> r = h.diff_once(before, h.vv());
  ASSERT_THAT(r, IsOk());
  const ListRawDelta* d = calc_test::delta_of<ListRawDelta>(r.value(), list);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(show(*d), "R3 D3 ");
}

TEST_F(ListDiffTest, CheckingOutBackwardsRebuildsAndDeletesWhatTheTargetLacks) {
  const IdFull a = add(1, insert(ints({1, 2}), 0));
  const VersionVector v1 = h.vv();
  add(2, insert(ints({3}), 1));
  add(1, del(ID{1, 1}, 2, 1));
  const VersionVector v2 = h.vv();
  // A kept calculator whose tracker starts at v1 knows v1's elements only as unknown; going to
  // the empty version must delete them all, which only a rebuilt tracker can tell.
  DiffCalculator kept = DiffCalculator::kept();
  EXPECT_THAT(moved(kept, v1, v2), ::testing::SizeIs(2));
  EXPECT_THAT(moved(kept, v2, VersionVector()), ::testing::IsEmpty());
  EXPECT_THAT(moved(kept, v2, v1), ::testing::ElementsAre(Element{QuomValue(1), a},
                                                          Element{QuomValue(2), IdFull{1, 1, 1}}));

  // Directly: the calculator replaces its tracker by one holding every op from the empty version.
  ListDiffCalculator calc;
  calc.start_tracking(h.oplog, v2, DiffMode::kCheckout);
  const DiffCalcVersionInfo info{v2, v1, h.frontiers_of(v2), h.frontiers_of(v1), v2, false};
  auto out =
      calc.calculate_diff(list, h.oplog, info, [&](const ContainerID& id) { return h.idx(id); });
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(calc.list_tracker().sequence().applied_vv(), v2);
  EXPECT_EQ(show(std::get<ListRawDelta>(out.value().diff.variant)), "R1 I[I64(2)]@1/1 D1 ");
}

TEST_F(ListDiffTest, TheRebuildRuleFollowsTheReplayBase) {
  add(1, insert(ints({1}), 0));
  const VersionVector v1 = h.vv();
  add(1, insert(ints({2}), 1));
  const VersionVector v2 = h.vv();
  struct Case {
    std::string_view name;
    VersionVector base;
    bool critical;
    bool below_from;
    bool rebuilt;
  };
  const Case kCases[] = {
      {"forwards from the base", v1, false, false, false},
      {"off the replay base", VersionVector(), false, false, true},
      {"ops below the start", v1, false, true, true},
      {"off a critical base", VersionVector(), true, false, false},
      {"below the start after a critical base", v1, true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListDiffCalculator calc;
    calc.start_tracking(h.oplog, c.base, DiffMode::kCheckout);
    if (c.below_from) calc.note_op_below_from();
    const DiffCalcVersionInfo info{v1,     v2,        h.frontiers_of(v1), h.frontiers_of(v2),
                                   c.base, c.critical};
    // Nothing replayed: only a rebuilt tracker knows the insert of v2.
    auto out =
        calc.calculate_diff(list, h.oplog, info, [&](const ContainerID& id) { return h.idx(id); });
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(calc.list_tracker().sequence().applied_vv() == v2, c.rebuilt);
  }
}

TEST_F(ListDiffTest, StartTrackingKeepsTheTrackerUnlessTheBaseLeavesItsRange) {
  add(1, insert(ints({1}), 0));
  const VersionVector v1 = h.vv();
  add(1, insert(ints({2}), 1));
  const VersionVector v2 = h.vv();
  add(2, insert(ints({3}), 0), Frontiers());
  const VersionVector concurrent{{2, 1}};

  ListDiffCalculator calc;
  calc.start_tracking(h.oplog, v1, DiffMode::kCheckout);
  EXPECT_EQ(calc.placeholder_vv(), v1);  // applied (nothing) is below v1: started over
  std::vector<std::unique_ptr<Change>> keep;
  const list_test::StoredRichOp op = list_test::stored_op(h.oplog, ID{1, 1}, keep);
  ASSERT_THAT(calc.apply_change(h.oplog, op.op, &op.before), IsOk());
  struct Step {
    std::string_view name;
    VersionVector base;
    VersionVector placeholder;
  };
  const Step kSteps[] = {
      {"the same base", v1, v1},
      {"a base not comparable with the placeholder's", concurrent, v1},
      {"strictly below the placeholder's", VersionVector(), VersionVector()},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    calc.start_tracking(h.oplog, s.base, DiffMode::kCheckout);
    EXPECT_EQ(calc.placeholder_vv(), s.placeholder);
    EXPECT_EQ(calc.list_tracker().sequence().current_vv(), s.base);
  }
  (void)v2;
}

}  // namespace list_diff_calculator_test_local
}  // namespace
}  // namespace quom
