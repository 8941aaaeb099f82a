// Histories that contradict themselves, as received data can: the list and movable-list
// calculators report them as errors (DecodeDataCorruptionError, or the change store's own error)
// and never stop the process. The randomised case imports inconsistent changes the way a
// document does, with a checkpoint that is rolled back when the import fails.
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/list_unknown.h"
#include "quom-internal/diff_calc/tests/list_history_gen.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/history_cache/tests/history_test_util.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {
namespace list_diff_errors_test_local {

using list_test::del;
using list_test::insert;
using list_test::ints;
using list_test::ListHistory;
using list_test::move;
using list_test::root_list;
using list_test::root_movable;
using list_test::set;
using testing::IsErr;
using testing::IsOk;

const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};

ContainerIdx no_child(const ContainerID&) {
  return ContainerIdx::from_u32(0);
}

TEST(ListDiffErrors, TrackerRefusalsFailTheCalculation) {
  struct Case {
    std::string_view name;
    ContainerID container;
    std::vector<InnerContent> ops;
  };
  constexpr uint32_t kPast = richtext::Tracker::kUnknownLen + 1;
  const Case kCases[] = {
      {"an insert past the list", root_list(), {insert(ints({1}), kPast)}},
      {"a delete longer than the list",
       root_list(),
       {insert(ints({1}), 0), del(ID{1, 0}, 0, int64_t{kPast} + 1)}},
      {"a delete before its start", root_list(), {del(ID{1, 0}, 0, -2)}},
      {"a move from nowhere", root_movable(), {insert(ints({1}), 0), move(kPast, IdLp{1, 0}, 0)}},
      {"a move to nowhere", root_movable(), {insert(ints({1}), 0), move(0, IdLp{1, 0}, kPast)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListHistory h;
    for (const InnerContent& op : c.ops) h.add(1, {{c.container, op}});
    DiffCalculator kept = DiffCalculator::kept();
    EXPECT_THAT(h.diff(kept, VersionVector(), h.vv()), IsErr(kCorrupt));
    EXPECT_EQ(kept.container_count(), 0u);  // dropped after the failure
    EXPECT_THAT(h.diff_once(VersionVector(), h.vv()), IsErr(kCorrupt));
  }
}

TEST(ListDiffErrors, AMovedElementWithoutASourcePositionFails) {
  // Snapshot histories are not checked for element references: this one moves and sets an
  // element it never inserted.
  struct Case {
    std::string_view name;
    InnerContent op;
  };
  const Case kCases[] = {
      {"a move", move(0, IdLp{7, 3}, 0)},
      {"a set", set(IdLp{7, 3}, QuomValue(1))},
      {"a move of an element whose Lamport cannot be one", move(0, IdLp{7, 0xFFFFFFFF}, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListHistory h;
    h.add(1, {{root_movable(), insert(ints({1}), 0)}});
    h.add(1, {{root_movable(), c.op}});
    DiffCalculator kept = DiffCalculator::kept();
    EXPECT_THAT(h.diff(kept, VersionVector(), h.vv()), IsErr(kCorrupt));
  }
}

struct UnknownContentTest : ::testing::Test {
  ListHistory h;
  ContainerIdx list = h.idx(root_list());

  Result<ListRawDelta, QuomError> unknown(PeerID peer, Counter counter, uint32_t len) {
    ListUnknownContent u(list, h.oplog, no_child_);
    ListRawDelta delta;
    QUOM_TRY(u.handle_unknown(peer, counter, len, delta));
    return delta;
  }

  OnChildContainer no_child_ = no_child;
};

TEST_F(UnknownContentTest, IdsThatNameNoElementsOfTheListFail) {
  const ContainerID map = ContainerID::new_root("m", ContainerType::Map);
  const ContainerID other = ContainerID::new_root("other", ContainerType::List);
  h.add(1, {{root_list(), insert(ints({1, 2}), 0)}});            // 0, 1
  h.add(1, {{map, MapSet{InternalString("k"), QuomValue(1)}}});  // 2
  h.add(1, {{root_list(), del(ID{1, 0}, 0, 1)}});                // 3
  h.add(1, {{other, insert(ints({3}), 0)}});                     // 4
  struct Case {
    std::string_view name;
    PeerID peer;
    Counter counter;
    uint32_t len;
    bool ok;
  };
  const Case kCases[] = {
      {"the list's own insert", 1, 0, 2, true},
      {"a map set: not a list operation", 1, 2, 1, false},
      {"a delete: no element", 1, 3, 1, false},
      {"another list's insert", 1, 4, 1, false},
      {"past the history", 1, 5, 1, false},
      {"in part past the history", 1, 1, 4, false},
      {"the placeholder's peer", richtext::kUnknownPeer, 0, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_THAT(unknown(c.peer, c.counter, c.len), IsOk());
    } else {
      EXPECT_THAT(unknown(c.peer, c.counter, c.len), IsErr(kCorrupt));
    }
  }
}

TEST_F(UnknownContentTest, AStoredBlockThatDoesNotParseGivesTheStoresError) {
  // Peer 3's block is in the key-value store, but its ops section is gone.
  Change stored = history_test::make_change(
      3, 0, 0, {history_test::list_insert(0, list, {QuomValue(1), QuomValue(2)})});
  const Bytes bytes = encode_block(std::span(&stored, 1), h.arena);
  EncodedBlock block = EncodedBlock::decode(bytes).value();
  block.ops = {};
  ASSERT_THAT((*h.oplog.change_store().external_kv().lock())
                  ->set(block_key(stored.id), kv::SharedBytes(block.encode())),
              IsOk());
  Result<ListRawDelta, QuomError> r = unknown(3, 0, 2);
  std::optional<QuomError> corrupt = h.oplog.change_store().corrupt_block_error();
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_THAT(r, IsErr(*corrupt));
}

// A history trimmed before peer 1's counter 4, as a snapshot leaves it: the change (1, 4) is
// stored; the list's elements 0..3 of peer 1 live only in the shallow root state.
struct ShallowUnknownTest : UnknownContentTest {
  ShallowUnknownTest() : root(h.arena) {
    ChangeStore store = h.oplog.change_store();  // a handle sharing the op log's store
    store.insert_change_inner(
        history_test::make_change(1, 4, 4, {history_test::list_insert(4, list, {QuomValue(4)})}),
        true, false);
    EXPECT_THAT(
        h.oplog.dag().set_snapshot_version(VersionVector{{1, 5}}, Frontiers(ID{1, 4}),
                                           ShallowRoot{VersionVector{{1, 4}}, Frontiers(ID{1, 4})}),
        IsOk());
  }
  void install(ShallowContainerState state) {
    root.put(root_list(), std::move(state));
    h.oplog.history_cache().lock()->set_shallow_root_state(root.store());
  }
  history_test::FakeShallowRoot root;
};

TEST_F(ShallowUnknownTest, OlderElementsComeFromTheRootStateInCounterOrder) {
  // The state's elements are in id order, as the store's shape gives them.
  install(ShallowListState{{{IdFull{1, 10, 0}, QuomValue("a")},
                            {IdFull{1, 11, 1}, QuomValue("b")},
                            {IdFull{1, 12, 2}, QuomValue("c")},
                            {IdFull{1, 13, 3}, QuomValue("d")},
                            {IdFull{2, 14, 0}, QuomValue("z")}}});
  Result<ListRawDelta, QuomError> r = unknown(1, 1, 4);  // root 1..3, then the stored 4
  ASSERT_THAT(r, IsOk());
  std::vector<std::pair<IdFull, QuomValue>> got;
  for (const auto& item : r.value().vec()) {
    ASSERT_TRUE(item.is_insert());
    const SliceWithId& s = item.as_insert()->insert;
    if (const auto* one = std::get_if<QuomValue>(&s.values)) {
      got.emplace_back(s.id, *one);
    } else {
      for (size_t k = 0; k < s.len(); ++k) {
        got.emplace_back(IdFull{s.id.peer, s.id.lamport + static_cast<Lamport>(k),
                                s.id.counter + static_cast<Counter>(k)},
                         std::get<ValueSlice>(s.values).values()[k]);
      }
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<IdFull, QuomValue>>{{IdFull{1, 11, 1}, QuomValue("b")},
                                                            {IdFull{1, 12, 2}, QuomValue("c")},
                                                            {IdFull{1, 13, 3}, QuomValue("d")},
                                                            {IdFull{1, 4, 4}, QuomValue(4)}}));
}

TEST_F(ShallowUnknownTest, AMissingRootStateOrElementFails) {
  // No root state at all.
  EXPECT_THAT(unknown(1, 0, 1), IsErr(kCorrupt));
  // A root state without the list.
  root.put(ContainerID::new_root("elsewhere", ContainerType::List), ShallowListState{});
  h.oplog.history_cache().lock()->set_shallow_root_state(root.store());
  EXPECT_THAT(unknown(1, 0, 1), IsErr(kCorrupt));
  // The list, lacking one of the elements asked for.
  install(
      ShallowListState{{{IdFull{1, 10, 0}, QuomValue("a")}, {IdFull{1, 12, 2}, QuomValue("c")}}});
  EXPECT_THAT(unknown(1, 0, 1), IsOk());
  EXPECT_THAT(unknown(1, 0, 3), IsErr(kCorrupt));
  // Above the root the stored history answers.
  EXPECT_THAT(unknown(1, 4, 1), IsOk());
}

// ---- Randomised inconsistent imports ---------------------------------------------------------

// Changes whose positions, delete targets and element ids are drawn at random, mostly near the
// right values, applied to `h` on random heads.
std::vector<Change> inconsistent_changes(const ListHistory& h, std::mt19937& rng, int n,
                                         PeerID peer) {
  std::vector<Change> out;
  Counter counter = h.vv().get(peer);
  // Above every Lamport time of the history.
  Lamport lamport = 100;
  for (const auto& [p, c] : h.vv()) lamport += static_cast<Lamport>(c);
  auto pos = [&]() -> uint32_t {
    const uint32_t dice = rng() % 10;
    if (dice == 0) return richtext::Tracker::kUnknownLen + rng() % 3;
    return rng() % (dice < 3 ? 40 : 6);
  };
  auto some_id = [&]() { return ID{1 + rng() % 4, static_cast<Counter>(rng() % 30)}; };
  auto some_elem = [&]() {
    if (rng() % 20 == 0) return IdLp{1, 0xFFFFFFFF};
    return IdLp{1 + rng() % 4, static_cast<Lamport>(rng() % 60)};
  };
  for (int i = 0; i < n; ++i) {
    Change c;
    c.id = ID{peer, counter};
    c.lamport = lamport;
    c.deps = counter > 0 ? Frontiers(ID{peer, counter - 1}) : h.oplog.dag().frontiers();
    const bool on_list = rng() % 2 == 0;
    const ContainerIdx idx = h.idx(on_list ? root_list() : root_movable());
    const uint32_t kind = rng() % (on_list ? 2 : 4);
    InnerContent content = InnerListOp::StyleEnd{};
    if (kind == 0) {
      content = insert(ints({int64_t{i}, int64_t{i} + 1}), pos());
    } else if (kind == 1) {
      const auto len = static_cast<int64_t>(1 + rng() % 3) * (rng() % 2 ? 1 : -1);
      content = del(some_id(), pos(), len);
    } else if (kind == 2) {
      content = move(pos(), some_elem(), pos());
    } else {
      content = set(some_elem(), QuomValue(int64_t{i}));
    }
    Op op{counter, idx, std::move(content)};
    counter += static_cast<Counter>(op.atom_len());
    lamport += static_cast<Lamport>(op.atom_len());
    c.ops.push(std::move(op));
    out.push_back(std::move(c));
  }
  return out;
}

TEST(ListDiffErrors, RandomInconsistentImportsNeverStopTheProcess) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ListHistory h;
    const list_test::ListHistoryGen g(h, rng, 2, 12);
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto inner = std::make_shared<QuomDocInner>(h.arena);
    DocState state(h.arena, Configure(), std::make_shared<std::atomic<PeerID>>(100), inner);
    {
      Result<DiffCalcResult, QuomError> r = h.diff_once(VersionVector(), h.vv());
      ASSERT_THAT(r, IsOk());
      ASSERT_THAT(
          state.apply_diff(InternalDocDiff{InternalString(""), EventTriggerKind::kImport,
                                           std::move(r).value().diffs, h.oplog.dag().frontiers()},
                           DiffMode::kImport),
          IsOk());
    }
    DiffCalculator kept = DiffCalculator::kept();
    int failed = 0;
    for (int round = 0; round < 12; ++round) {
      const VersionVector before = h.vv();
      const Frontiers before_frontiers = h.oplog.dag().frontiers();
      std::vector<Change> batch = inconsistent_changes(h, rng, 1 + rng() % 3, 9 + rng() % 2);
      const ArenaCheckpoint checkpoint = h.arena.checkpoint_for_rollback();
      h.oplog.begin_import_rollback_with_arena(checkpoint);
      Result<void, QuomError> done = [&]() -> Result<void, QuomError> {
        QUOM_TRY(apply_decoded_changes_to_oplog(h.oplog, std::move(batch)));
        QUOM_TRY(h.oplog.validate_movable_list_elem_refs_in_import_scope());
        DiffCalcResult r = QUOM_TRY(h.diff_once(before, h.vv()));
        QUOM_TRY(state.apply_diff(InternalDocDiff{InternalString(""), EventTriggerKind::kImport,
                                                  std::move(r.diffs), h.oplog.dag().frontiers()},
                                  r.mode));
        return {};
      }();
      if (done.ok()) {
        h.oplog.commit_import_rollback();
      } else {
        ++failed;
        h.oplog.rollback_import(state);
        ASSERT_EQ(h.vv(), before);
        ASSERT_EQ(h.oplog.dag().frontiers(), before_frontiers);
      }
      // Checkouts over whatever the history now holds: errors are fine, stops are not.
      for (int k = 0; k < 3; ++k) {
        const VersionVector& from = g.versions()[rng() % g.versions().size()];
        (void)h.diff(kept, from, h.vv());
        (void)h.diff(kept, h.vv(), from);
      }
    }
    EXPECT_GT(failed, 0);
  }
}

TEST(ListDiffErrors, RandomInconsistentSnapshotHistoriesNeverStopTheProcess) {
  // A snapshot's history goes in unchecked: no element references are validated.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 31);
    ListHistory h;
    const list_test::ListHistoryGen g(h, rng, 2, 10);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::vector<VersionVector> versions = g.versions();
    for (Change& c : inconsistent_changes(h, rng, 12, 9)) {
      h.oplog.insert_new_change(std::move(c), false);
      versions.push_back(h.vv());
    }
    DiffCalculator kept = DiffCalculator::kept();
    for (int k = 0; k < 20; ++k) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      (void)h.diff(kept, from, to);
      (void)h.diff_once(from, to);
    }
  }
}

}  // namespace list_diff_errors_test_local
}  // namespace
}  // namespace quom
