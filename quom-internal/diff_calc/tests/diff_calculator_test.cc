#include "quom-internal/diff_calc/diff_calculator.h"

#include <atomic>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/op_in_slice.h"
#include "quom-internal/diff_calc/replay_from_empty.h"
#include "quom-internal/diff_calc/tests/diff_calc_test_util.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"

namespace quom {
namespace {
namespace diff_calculator_test_local {

using calc_test::record_of;
using diff_calc_test::child;
using diff_calc_test::container_value;
using diff_calc_test::History;
using diff_calc_test::map_delta;
using diff_calc_test::root_map;
using testing::IsErr;
using testing::IsOk;

const ContainerID kRoot = root_map("root");

TEST(DiffCalculator, EqualVersionsAnswerAtOnceWithLinear) {
  History h;
  h.add(1, {{kRoot, "k", QuomValue(1)}});
  const VersionVector vv = h.vv();
  DiffCalculator calc = DiffCalculator::once();
  // A peer at counter 0 is the same version; the frontiers are not even looked at.
  Result<DiffCalcResult, QuomError> r = calc.try_calc_diff_internal(
      h.oplog, vv, Frontiers(), VersionVector{{1, 1}, {5, 0}}, Frontiers(ID{1, 0}), nullptr);
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r.value().diffs.empty());
  EXPECT_EQ(r.value().mode, DiffMode::kLinear);
  // Nothing happened: the calculator is not spent.
  EXPECT_FALSE(std::get<DiffCalculator::Once>(calc.retain_mode()).spent);
}

TEST(DiffCalculator, ACheckoutBringsBackTheChildrenItsDiffCreates) {
  History h;
  h.add(1, {{kRoot, "a", QuomValue(1)}});
  const VersionVector from = h.vv();
  // 1@1 creates a child map, 2@1 a list; only the map gets ops of its own.
  const ContainerID sub = child(ContainerType::Map, {1, 1});
  const ContainerID list = child(ContainerType::List, {1, 2});
  h.add(1, {{kRoot, "sub", container_value(sub)}, {kRoot, "list", container_value(list)}});
  h.add(1, {{sub, "x", QuomValue(2)}});

  DiffCalculator calc = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = h.diff(calc, from, h.vv());
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value().diffs.size(), 3u);

  const InternalContainerDiff* root = record_of(r.value(), h.idx(kRoot));
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->revived);
  EXPECT_EQ(root->mode, DiffMode::kCheckout);
  ASSERT_NE(map_delta(root), nullptr);
  EXPECT_EQ(*map_delta(root), (MapDelta{{{"sub", MapValue{container_value(sub), 1, 1}},
                                         {"list", MapValue{container_value(list), 2, 1}}}}));

  const InternalContainerDiff* sub_record = record_of(r.value(), h.idx(sub));
  ASSERT_NE(sub_record, nullptr);
  EXPECT_TRUE(sub_record->revived);
  ASSERT_NE(map_delta(sub_record), nullptr);
  EXPECT_EQ(*map_delta(sub_record), (MapDelta{{{"x", MapValue{QuomValue(2), 3, 1}}}}));

  const InternalContainerDiff* list_record = record_of(r.value(), h.idx(list));
  ASSERT_NE(list_record, nullptr);
  EXPECT_TRUE(list_record->revived);
  EXPECT_TRUE(list_record->diff.is_none());
  EXPECT_EQ(list_record->mode, DiffMode::kCheckout);
  EXPECT_FALSE(list_record->kept_change.has_value());

  // A kept calculator computes again, and keeps its calculators.
  EXPECT_EQ(calc.container_count(), 2u);
  Result<DiffCalcResult, QuomError> back = h.diff(calc, h.vv(), from);
  ASSERT_THAT(back, IsOk());
  const InternalContainerDiff* root_back = record_of(back.value(), h.idx(kRoot));
  ASSERT_NE(root_back, nullptr);
  EXPECT_EQ(*map_delta(root_back), (MapDelta{{{"sub", std::nullopt}, {"list", std::nullopt}}}));
}

TEST(DiffCalculator, AContainerWithAnEmptyDiffThatNoParentBroughtBackHasNoRecord) {
  History h;
  h.add(1, {{kRoot, "a", QuomValue(0)}});
  h.add(1, {{kRoot, "b", QuomValue(0)}});
  h.add(1, {{kRoot, "k", QuomValue(1)}});
  const VersionVector from = h.vv();
  // Concurrent and older: the latest entry of "k" stays peer 1's.
  h.add(2, {{kRoot, "k", QuomValue(2)}}, Frontiers());
  DiffCalculator calc = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = h.diff(calc, from, h.vv());
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r.value().diffs.empty());
  EXPECT_EQ(r.value().mode, DiffMode::kImport);
}

TEST(DiffCalculator, AContainerWhoseDepthTheArenaLearnsLateIsCalculatedAfterItsParent) {
  History h;
  // `parent` is created by no op of the history: its depth is unknown until the parent resolver
  // below starts to answer, which it does once the replay has met every op.
  const ContainerID parent = child(ContainerType::Map, {9, 0});
  const ContainerID sub = child(ContainerType::Map, {1, 1});
  const ContainerID last = root_map("last");
  auto known = std::make_shared<std::atomic<bool>>(false);
  h.arena.set_parent_resolver([known, parent, root = kRoot](const ContainerID& id) {
    return *known && id == parent ? std::optional<ContainerID>(root) : std::nullopt;
  });
  const VersionVector from = h.vv();
  h.add(1, {{sub, "x", QuomValue(1)}, {parent, "sub", container_value(sub)}, {last, "k", 1}});
  const ContainerIdx last_idx = h.idx(last);
  ASSERT_EQ(h.arena.get_depth(h.idx(sub)), std::nullopt);

  const ContainerFilter learn_at_last_op = [&](ContainerIdx idx) {
    if (idx == last_idx) *known = true;
    return true;
  };
  DiffCalculator calc = DiffCalculator::kept();
  Result<DiffCalcResult, QuomError> r = calc.try_calc_diff_internal(
      h.oplog, from, Frontiers(), h.vv(), h.frontiers_of(h.vv()), &learn_at_last_op);
  ASSERT_THAT(r, IsOk());
  const InternalContainerDiff* sub_record = record_of(r.value(), h.idx(sub));
  ASSERT_NE(sub_record, nullptr);
  // Calculated after its parent, whose diff brought it back.
  EXPECT_TRUE(sub_record->revived);
  EXPECT_EQ(*map_delta(sub_record), (MapDelta{{{"x", MapValue{QuomValue(1), 0, 1}}}}));
  EXPECT_EQ(h.arena.get_depth(h.idx(sub)), 3);
}

TEST(DiffCalculator, TheContainerFilterLeavesContainersOut) {
  History h;
  const ContainerID other = root_map("other");
  h.add(1, {{kRoot, "k", QuomValue(1)}, {other, "k", QuomValue(2)}});
  const ContainerIdx other_idx = h.idx(other);
  const ContainerFilter not_other = [&](ContainerIdx idx) { return idx != other_idx; };
  DiffCalculator calc = DiffCalculator::once();
  Result<DiffCalcResult, QuomError> r = calc.try_calc_diff_internal(
      h.oplog, VersionVector(), Frontiers(), h.vv(), h.frontiers_of(h.vv()), &not_other);
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r.value().diffs.size(), 1u);
  EXPECT_EQ(r.value().diffs[0].idx, h.idx(kRoot));
}

// Peer 1 edits map x twice; peer 2 forks after the first edit and edits map y. From peer 1's
// version to the union, the op log computes the containers of peer 1's branch in Import mode
// (the import set {x}) and the rest, y, in its own mode.
struct DisjointBranches : History {
  const ContainerID x = root_map("x");
  const ContainerID y = root_map("y");
  VersionVector from;

  DisjointBranches() {
    const ID first = add(1, {{x, "k", QuomValue(1)}});
    add(1, {{x, "k", QuomValue(2)}});
    from = vv();
    add(2, {{y, "k", QuomValue(3)}}, Frontiers(first));
  }
};

TEST(DiffCalculator, KeptComputesOutsideTheImportSetInCheckoutAndReturnsTheOpLogsMode) {
  struct Case {
    std::string_view name;
    bool kept;
    DiffMode y_mode;
  };
  const Case kCases[] = {{"kept", true, DiffMode::kCheckout},
                         {"once", false, DiffMode::kImportGreaterUpdates}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DisjointBranches h;
    DiffCalculator calc = c.kept ? DiffCalculator::kept() : DiffCalculator::once();
    Result<DiffCalcResult, QuomError> r = h.diff(calc, h.from, h.vv());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r.value().mode, DiffMode::kImportGreaterUpdates);
    ASSERT_EQ(r.value().diffs.size(), 1u);
    const InternalContainerDiff* y = record_of(r.value(), h.idx(h.y));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->mode, c.y_mode);
    EXPECT_EQ(*map_delta(y), (MapDelta{{{"k", MapValue{QuomValue(3), 1, 2}}}}));
  }
}

// To a version that holds peer 2's branch but not peer 1's second edit: x must go back as well.
TEST(DiffCalculator, ACheckoutToAConcurrentVersionTakesBackWhatTheTargetLacks) {
  DisjointBranches h;
  const VersionVector to{{1, 1}, {2, 1}};
  ASSERT_EQ(h.from.partial_cmp(to), std::partial_ordering::unordered);
  Result<DiffCalcResult, QuomError> r = h.diff_once(h.from, to);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value().mode, DiffMode::kImport);
  ASSERT_EQ(r.value().diffs.size(), 2u);
  const InternalContainerDiff* x = record_of(r.value(), h.idx(h.x));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(*map_delta(x), (MapDelta{{{"k", MapValue{QuomValue(1), 0, 1}}}}));
  const InternalContainerDiff* y = record_of(r.value(), h.idx(h.y));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(*map_delta(y), (MapDelta{{{"k", MapValue{QuomValue(3), 1, 2}}}}));
}

TEST(DiffCalculator, OnlyOpsStrictlyBelowTheStartOfImportSetContainersAreMarked) {
  const ContainerIdx x = ContainerIdx::from_index_and_type(0, ContainerType::List);
  const ContainerIdx y = ContainerIdx::from_index_and_type(1, ContainerType::List);
  const VersionVector from{{1, 4}, {2, 2}};
  struct Case {
    std::string_view name;
    VersionVector before;
    std::optional<ContainerIdxSet> import_set;
    bool x_marked, y_marked;
  };
  const Case kCases[] = {
      {"below, no import set", VersionVector{{1, 2}}, std::nullopt, true, true},
      {"one peer below", VersionVector{{1, 4}, {2, 1}}, std::nullopt, true, true},
      {"at the start version", from, std::nullopt, false, false},
      {"concurrent with it", VersionVector{{1, 2}, {3, 1}}, std::nullopt, false, false},
      {"above it", VersionVector{{1, 5}, {2, 2}}, std::nullopt, false, false},
      {"the import set holds x only", VersionVector{{1, 2}}, ContainerIdxSet{x}, true, false},
      {"an empty import set", VersionVector{{1, 2}}, ContainerIdxSet{}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diff_calc::is_below_from(c.before, from, c.import_set, x), c.x_marked);
    EXPECT_EQ(diff_calc::is_below_from(c.before, from, c.import_set, y), c.y_marked);
  }
}

// A received snapshot's history in which peer 2's block has lost its ops section: the graph and
// the version check read only its header, so the damage shows when the replay first parses it.
TEST(DiffCalculator, ABlockThatFailsToParseEndsTheCalculationAndAKeptCalculatorStartsAfresh) {
  History sender;
  sender.add(1, {{kRoot, "a", QuomValue(1)}});
  const VersionVector first = sender.vv();
  sender.add(2, {{kRoot, "b", QuomValue(2)}, {root_map("other"), "c", QuomValue(3)}});
  ChangeStore store = sender.oplog.change_store();
  store.flush_and_compact(sender.vv(), sender.oplog.dag().frontiers());
  Bytes table;
  {
    auto kv = store.external_kv().lock();
    const BlockKey key = block_key(ID{2, 0});
    const std::optional<kv::SharedBytes> bytes = (*kv)->get(key);
    ASSERT_TRUE(bytes.has_value());
    EncodedBlock block = EncodedBlock::decode(bytes->view()).value();
    block.ops = {};
    ASSERT_THAT((*kv)->set(key, kv::SharedBytes(block.encode())), IsOk());
    table = (*kv)->export_all().to_bytes();
  }

  History h;
  ASSERT_THAT(h.oplog.decode_change_store(table), IsOk());
  ASSERT_EQ(h.vv(), sender.vv());
  DiffCalculator calc = DiffCalculator::kept();
  ASSERT_THAT(h.diff(calc, VersionVector(), first), IsOk());
  EXPECT_EQ(calc.container_count(), 1u);

  Result<DiffCalcResult, QuomError> r = h.diff(calc, first, h.vv());
  const std::optional<QuomError> corrupt = h.oplog.change_store().corrupt_block_error();
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_THAT(r, IsErr(*corrupt));
  EXPECT_EQ(calc.container_count(), 0u);
  // A fresh calculation over the readable part works again.
  EXPECT_THAT(h.diff(calc, VersionVector(), first), IsOk());
}

// Whether a container gets a record rests on this: each kind's empty diff, and one that is not.
TEST(DiffCalculator, EmptyDiffsByKind) {
  ListRawDelta list;
  list.push(ListRawDelta::Item::Retain{2});
  RichtextRawDelta text;
  text.push_delete(1);
  MovableListInnerDelta elements;
  elements.elements.emplace(CompactIdLp(1, 0), ElementDelta{std::nullopt, QuomValue(1), true, {}});
  TreeDelta tree;
  tree.diff.push_back(TreeDeltaItem{TreeID{1, 0},
                                    TreeInternalDiff::Delete{TreeParentId::Deleted{}, std::nullopt},
                                    IdFull{1, 0, 0}});
  EXPECT_TRUE(is_empty_diff(InternalDiff(ListRawDelta())));
  EXPECT_FALSE(is_empty_diff(InternalDiff(list)));
  EXPECT_TRUE(is_empty_diff(InternalDiff(RichtextRawDelta())));
  EXPECT_FALSE(is_empty_diff(InternalDiff(text)));
  EXPECT_TRUE(is_empty_diff(InternalDiff(MapDelta())));
  EXPECT_FALSE(is_empty_diff(InternalDiff(MapDelta{{{"k", std::nullopt}}})));
  EXPECT_TRUE(is_empty_diff(InternalDiff(TreeDelta())));
  EXPECT_FALSE(is_empty_diff(InternalDiff(tree)));
  EXPECT_TRUE(is_empty_diff(InternalDiff(MovableListInnerDelta())));
  EXPECT_FALSE(is_empty_diff(InternalDiff(std::move(elements))));
  EXPECT_TRUE(is_empty_diff(InternalDiff(UnknownInternalDiff{})));
}

TEST(DiffCalculator, VersionInfoDebugFormNamesItsSixFields) {
  const VersionVector from{{1, 2}}, to{{1, 3}}, base;
  const Frontiers from_f(ID{1, 1}), to_f(ID{1, 2});
  const DiffCalcVersionInfo info{from, to, from_f, to_f, base, true};
  const std::string text = debug_string(info);
  EXPECT_TRUE(text.starts_with("DiffCalcVersionInfo { from_vv: ")) << text;
  size_t at = 0;
  for (std::string_view field : {"from_vv: ", "to_vv: ", "from_frontiers: ", "to_frontiers: ",
                                 "replay_base_vv: ", "replay_base_is_critical: true }"}) {
    at = text.find(field, at);
    EXPECT_NE(at, std::string::npos) << field << " in " << text;
  }
}

TEST(DiffCalculatorDeathTest, ASpentOnceCalculatorStops) {
  History h;
  h.add(1, {{kRoot, "k", QuomValue(1)}});
  DiffCalculator calc = DiffCalculator::once();
  ASSERT_THAT(h.diff(calc, VersionVector(), h.vv()), IsOk());
  EXPECT_TRUE(std::get<DiffCalculator::Once>(calc.retain_mode()).spent);
  EXPECT_DEATH((void)h.diff(calc, h.vv(), VersionVector()),
               "DiffCalculator with retain_mode Once can only be used once");
}

TEST(OpInSlice, AnOpReachingOutsideTheSliceIsCutToIt) {
  Change change;
  change.id = ID{3, 10};
  change.lamport = 100;
  change.timestamp = 7;
  const ContainerIdx list = ContainerIdx::from_index_and_type(0, ContainerType::List);
  change.ops.push(
      Op{10, list, InnerListOp::Insert{ValueSlice::from_values(QuomList{1, 2, 3, 4, 5}), 0}});
  const Op& op = change.ops[0];
  struct Case {
    std::string_view name;
    Counter start, end;
    Counter counter;  // of the sliced op
    Lamport lamport;
    size_t len;
  };
  const Case kCases[] = {
      {"whole", 10, 15, 10, 100, 5},
      {"straddles the start", 12, 20, 12, 102, 3},
      {"straddles the end", 0, 13, 10, 100, 3},
      {"straddles both", 11, 14, 11, 101, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const diff_calc::OpInSlice part(op, c.start, c.end);
    const RichOp rich = part.rich_op(change, op);
    EXPECT_EQ(rich.raw_op().counter, c.counter);
    EXPECT_EQ(rich.raw_op().atom_len(), c.len);
    EXPECT_EQ(rich.lamport(), c.lamport);
    EXPECT_EQ(rich.peer(), 3u);
    EXPECT_EQ(rich.timestamp(), 7);
    EXPECT_EQ(rich.start(), 0u);
    EXPECT_EQ(rich.end(), c.len);
  }
}

// Records what it visits: the op's counter and length and the version before it.
struct RecordingVisitor : RebuildOpVisitor {
  struct Visit {
    Counter counter;
    size_t len;
    VersionVector before;
    friend bool operator==(const Visit&, const Visit&) = default;
  };
  std::vector<Visit> visits;
  std::optional<QuomError> fail;

  Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) override {
    if (fail) return err(*fail);
    visits.push_back({op.raw_op().counter, op.raw_op().atom_len(), vv});
    return {};
  }
};

TEST(ReplayContainerOpsFromEmpty, FeedsTheContainersOpsInTheVersionSlicedToIt) {
  History h;
  const ContainerIdx list = h.idx(ContainerID::new_root("l", ContainerType::List));
  Change c = diff_calc_test::make_change(h.oplog, h.arena, 1, Frontiers(), {{kRoot, "k", 1}});
  c.ops.push(Op{1, list, InnerListOp::Insert{ValueSlice::from_values(QuomList{1, 2, 3, 4}), 0}});
  h.oplog.insert_new_change(std::move(c), false);
  Change d = diff_calc_test::make_change(h.oplog, h.arena, 2, Frontiers(ID{1, 4}), {});
  d.ops.push(Op{0, list, InnerListOp::Insert{ValueSlice::from_values(QuomList{5}), 0}});
  h.oplog.insert_new_change(std::move(d), false);

  RecordingVisitor visitor;
  // Up to the third list element: the insert is cut after it, peer 2's change is left out.
  ASSERT_THAT(replay_container_ops_from_empty(list, h.oplog, VersionVector{{1, 4}}, visitor),
              IsOk());
  EXPECT_EQ(visitor.visits, (std::vector<RecordingVisitor::Visit>{{1, 3, VersionVector{{1, 1}}}}));

  visitor.visits.clear();
  ASSERT_THAT(replay_container_ops_from_empty(list, h.oplog, h.vv(), visitor), IsOk());
  EXPECT_EQ(visitor.visits, (std::vector<RecordingVisitor::Visit>{{1, 4, VersionVector{{1, 1}}},
                                                                  {0, 1, VersionVector{{1, 5}}}}));

  visitor.fail = QuomError::DecodeDataCorruptionError{};
  EXPECT_THAT(replay_container_ops_from_empty(list, h.oplog, h.vv(), visitor),
              IsErr(QuomError{QuomError::DecodeDataCorruptionError{}}));
}

}  // namespace diff_calculator_test_local
}  // namespace
}  // namespace quom
