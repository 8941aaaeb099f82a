#include "quom-internal/diff_calc/map_diff_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/diff_calc_test_util.h"

namespace quom {
namespace {
namespace map_diff_calculator_test_local {

using calc_test::record_of;
using diff_calc_test::child;
using diff_calc_test::container_value;
using diff_calc_test::History;
using diff_calc_test::map_delta;
using diff_calc_test::root_map;
using testing::IsErr;
using testing::IsOk;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const ContainerID kMap = root_map();

// Runs one map calculator over `ops` (rich ops of the op log's changes) in `mode`, from `from`
// to `to`, returning the diff and the children it reported.
struct Calculated {
  CalcDiffOutput out;
  std::vector<ContainerID> children;
};
Result<Calculated, QuomError> run(const History& h, DiffMode mode, const std::vector<RichOp>& ops,
                                  const VersionVector& from, const VersionVector& to) {
  const ContainerIdx idx = h.idx(kMap);
  MapDiffCalculator calc(idx);
  calc.start_tracking(h.oplog, VersionVector(), mode);
  for (const RichOp& op : ops) QUOM_TRY(calc.apply_change(h.oplog, op, nullptr));
  // The map calculator reads the version vectors only.
  const Frontiers none;
  const VersionVector base;
  const DiffCalcVersionInfo info{from, to, none, none, base, false};
  Calculated r{.out = CalcDiffOutput{MapDelta{}}, .children = {}};
  r.out = QUOM_TRY(calc.calculate_diff(idx, h.oplog, info, [&](const ContainerID& id) {
    r.children.push_back(id);
    return h.idx(id);
  }));
  calc.finish_this_round();
  EXPECT_EQ(calc.mode(), DiffMode::kCheckout);
  return r;
}

// The op log's change holding `id`, kept alive for borrowed rich ops.
struct Changes {
  // Rich ops borrow from the kept changes: never reallocate under them.
  Changes() { kept.reserve(64); }
  std::vector<Change> kept;
  RichOp op(const History& h, const ID& id) {
    std::optional<BlockChangeRef> c = h.oplog.change_store().get_change(id);
    if (!c) QUOM_PANIC("the change should be stored");
    kept.push_back(**c);
    const Change& change = kept.back();
    return RichOp::borrowed(change, change.ops[static_cast<size_t>(id.counter - change.id.counter)],
                            0, 1);
  }
};

TEST(MapDiffCalculator, CheckoutLooksEachTouchedKeyUpAtBothVersions) {
  History h;
  const ID set = h.add(1, {{kMap, "k", QuomValue(1)}, {kMap, "gone", QuomValue(2)}});
  const VersionVector after_set = h.vv();
  const ID del = h.add(1, {{kMap, "gone", std::nullopt}});
  const VersionVector after_delete = h.vv();
  Changes changes;
  const std::vector<RichOp> ops = {changes.op(h, set), changes.op(h, {1, 1}), changes.op(h, del)};

  struct Case {
    std::string_view name;
    VersionVector from, to;
    MapDelta want;
  };
  const Case kCases[] = {
      {"the latest entry at the target is a deletion", after_set, after_delete,
       MapDelta{{{"gone", MapValue{std::nullopt, 2, 1}}}}},
      {"back to before the keys were first set", after_delete, VersionVector(),
       MapDelta{{{"k", std::nullopt}, {"gone", std::nullopt}}}},
      {"forwards from the empty version", VersionVector(), after_set,
       MapDelta{{{"k", MapValue{QuomValue(1), 0, 1}}, {"gone", MapValue{QuomValue(2), 1, 1}}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (DiffMode mode : {DiffMode::kCheckout, DiffMode::kImport}) {
      SCOPED_TRACE(diff_mode_name(mode));
      Result<Calculated, QuomError> r = run(h, mode, ops, c.from, c.to);
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r.value().out.mode, DiffMode::kCheckout);
      EXPECT_EQ(std::get<MapDelta>(r.value().out.diff.variant), c.want);
    }
  }
}

TEST(MapDiffCalculator, AKeyWhoseLatestEntryIsTheSameAtBothVersionsIsLeftOut) {
  History h;
  // Peer 1's set of "k" has a greater Lamport time than peer 2's concurrent, older one.
  h.add(1, {{kMap, "a", QuomValue(0)}});
  h.add(1, {{kMap, "b", QuomValue(0)}});
  const ID newer = h.add(1, {{kMap, "k", QuomValue(1)}});
  const VersionVector from = h.vv();
  const ID older = h.add(2, {{kMap, "k", QuomValue(2)}}, Frontiers());
  Changes changes;
  Result<Calculated, QuomError> r =
      run(h, DiffMode::kCheckout, {changes.op(h, newer), changes.op(h, older)}, from, h.vv());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(std::get<MapDelta>(r.value().out.diff.variant), MapDelta{});
}

TEST(MapDiffCalculator, EqualLamportsInLinearModeGoToTheGreaterPeerInEitherOrder) {
  History h;
  const ID low = h.add(1, {{kMap, "k", QuomValue("low")}}, Frontiers());
  const ID high = h.add(2, {{kMap, "k", QuomValue("high")}}, Frontiers());
  Changes changes;
  const RichOp a = changes.op(h, low);
  const RichOp b = changes.op(h, high);
  const MapDelta want{{{"k", MapValue{QuomValue("high"), 0, 2}}}};
  for (DiffMode mode : {DiffMode::kLinear, DiffMode::kImportGreaterUpdates}) {
    SCOPED_TRACE(diff_mode_name(mode));
    for (const auto& order : {std::vector<RichOp>{a, b}, std::vector<RichOp>{b, a}}) {
      Result<Calculated, QuomError> r = run(h, mode, order, VersionVector(), h.vv());
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r.value().out.mode, mode);
      EXPECT_EQ(std::get<MapDelta>(r.value().out.diff.variant), want);
    }
  }
}

TEST(MapDiffCalculator, NewChildrenAreReportedOnlyWhenTheHistoryDecides) {
  History h;
  const ID id{1, 0};
  const ContainerID sub = child(ContainerType::Map, id);
  h.add(1, {{kMap, "sub", container_value(sub)}});
  Changes changes;
  const std::vector<RichOp> ops = {changes.op(h, id)};
  struct Case {
    DiffMode mode;
    std::vector<ContainerID> children;
  };
  const Case kCases[] = {{DiffMode::kCheckout, {sub}},
                         {DiffMode::kImport, {sub}},
                         {DiffMode::kImportGreaterUpdates, {}},
                         {DiffMode::kLinear, {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(diff_mode_name(c.mode));
    Result<Calculated, QuomError> r = run(h, c.mode, ops, VersionVector(), h.vv());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r.value().children, c.children);
    EXPECT_EQ(std::get<MapDelta>(r.value().out.diff.variant),
              (MapDelta{{{"sub", MapValue{container_value(sub), 0, 1}}}}));
  }
}

TEST(MapDiffCalculator, AKeyTheHistoryNeverSetIsSkipped) {
  History h;
  h.add(1, {{kMap, "k", QuomValue(1)}});
  // A set the history does not hold: its key is unknown to the history cache.
  Change stray;
  stray.id = ID{9, 0};
  stray.ops.push(Op{0, h.idx(kMap), MapSet{InternalString("stray"), QuomValue(1)}});
  Result<Calculated, QuomError> r =
      run(h, DiffMode::kCheckout, {RichOp::borrowed(stray, stray.ops[0], 0, 1)}, VersionVector(),
          h.vv());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(std::get<MapDelta>(r.value().out.diff.variant), MapDelta{});
}

TEST(MapDiffCalculator, AnEntryTheStoreCannotGiveBackIsADecodeError) {
  History h;
  h.add(1, {{kMap, "k", QuomValue(1)}});
  // The cache holds a set whose change the store never got.
  Change missing;
  missing.id = ID{9, 0};
  missing.lamport = 7;
  missing.ops.push(Op{0, h.idx(kMap), MapSet{InternalString("k"), QuomValue(2)}});
  {
    auto cache = h.oplog.history_cache().lock();
    cache->ensure_shallow_map_seeded(h.idx(kMap));
    cache->checkout()->map.insert(RichOp::borrowed(missing, missing.ops[0], 0, 1));
  }
  Result<Calculated, QuomError> r =
      run(h, DiffMode::kCheckout, {RichOp::borrowed(missing, missing.ops[0], 0, 1)},
          VersionVector(), VersionVector{{1, 1}, {9, 1}});
  EXPECT_THAT(r, IsErr(QuomError{QuomError::DecodeDataCorruptionError{}}));
}

TEST(MapDiffCalculatorDeathTest, AnOpThatIsNotAMapSetStops) {
  History h;
  const ContainerIdx list = h.idx(ContainerID::new_root("l", ContainerType::List));
  Change c;
  c.ops.push(Op{0, list, InnerListOp::Insert{ValueSlice::from_values(QuomList(1)), 0}});
  MapDiffCalculator calc(h.idx(kMap));
  EXPECT_DEATH((void)calc.apply_change(h.oplog, RichOp::borrowed(c, c.ops[0], 0, 1), nullptr),
               "a map diff calculator takes only map sets");
}

}  // namespace map_diff_calculator_test_local
}  // namespace
}  // namespace quom
