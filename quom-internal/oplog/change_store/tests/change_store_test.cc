// The change store: recording (append, fold, new block, split), lazy lookups of stored blocks,
// parse-failure recording, root names and the creator resolver.
#include "quom-internal/oplog/change_store/change_store.h"

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/tests/alloc_counter.h"
#include "quom-internal/oplog/change_store/tests/change_store_fixture.h"

namespace quom {
namespace {
namespace change_store_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::list_insert;
using ::quom::testing::make_change;
using ::quom::testing::map_set;
using ::quom::testing::text_insert;

using ChangeStoreTest = testing::ChangeStoreFixture;

TEST_F(ChangeStoreTest, LocalCommitsWithinTheIntervalFoldIntoOneChange) {
  record(make_change({1, 0}, 0, map_sets(0, 3), {}, 100), true);
  record(make_change({1, 3}, 3, map_sets(3, 2), Frontiers(ID{1, 2}), 200), true);
  record(make_change({1, 5}, 5, map_sets(5, 4), Frontiers(ID{1, 4}), 300), true);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  const ChangesBlock& b = *blocks.at(ID{1, 0});
  ASSERT_EQ(b.changes().size(), 1u);
  EXPECT_EQ(b.changes()[0].id, (ID{1, 0}));
  EXPECT_EQ(b.changes()[0].atom_len(), 9u);
  EXPECT_EQ(b.changes()[0].timestamp, 100);
  EXPECT_EQ(b.counter_range, (CounterSpan{0, 9}));
  EXPECT_EQ(b.lamport_range, (std::pair<Lamport, Lamport>{0, 9}));
  EXPECT_FALSE(b.flushed);
  // 4 for the first change's dependency cost, 3 per map set; later deps cost nothing.
  EXPECT_EQ(b.estimated_size, 4u + 9 * 3);
}

TEST_F(ChangeStoreTest, WithoutMergeOnlyEqualTimestampsFold) {
  struct Case {
    std::string_view name;
    int64_t second_timestamp;
    size_t changes;
  };
  const Case kCases[] = {{"later timestamp", 101, 2}, {"same timestamp", 100, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChangeStore store = ChangeStore::new_mem(arena_, interval_);
    store.insert_change_inner(make_change({1, 0}, 0, map_sets(0, 3), {}, 100), true, false);
    store.insert_change_inner(
        make_change({1, 3}, 3, map_sets(3, 2), Frontiers(ID{1, 2}), c.second_timestamp), true,
        false);
    auto inner = store.inner().lock();
    ASSERT_EQ(inner->blocks.size(), 1u);
    EXPECT_EQ(inner->blocks.begin()->second->changes().size(), c.changes);
    EXPECT_EQ(inner->blocks.begin()->second->counter_range, (CounterSpan{0, 5}));
  }
}

TEST_F(ChangeStoreTest, AChangePastTheBudgetStartsANewBlock) {
  record(make_change({1, 0}, 0, map_sets(0, 1300), {}, 100), false);  // 4 + 3900
  record(make_change({1, 1300}, 1300, map_sets(1300, 100), Frontiers(ID{1, 1299}), 100), false);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.at(ID{1, 0})->counter_range, (CounterSpan{0, 1300}));
  EXPECT_EQ(blocks.at(ID{1, 1300})->counter_range, (CounterSpan{1300, 1400}));
  EXPECT_EQ(blocks.at(ID{1, 1300})->estimated_size, 4u + 300);
}

// Each piece takes its ops in one allocation of just their size: grown op by op, a piece would
// allocate a dozen times and then drop the room left.
TEST_F(ChangeStoreTest, ABigMapChangeIsSplitIntoThreeBlocks) {
  Change change = make_change({1, 0}, 0, map_sets(0, 3000), Frontiers(ID{2, 5}), 100);
  const size_t before = ::quom::testing::thread_allocations();
  record(std::move(change), false);
  // A few per block (the block, its change list, the map's node) and one for the ops.
  EXPECT_LE(::quom::testing::thread_allocations() - before, 24u);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 3u);
  struct Want {
    ID key;
    size_t ops;
    Frontiers deps;
  };
  const Want kWant[] = {{{1, 0}, 1363, Frontiers(ID{2, 5})},
                        {{1, 1363}, 1363, Frontiers(ID{1, 1362})},
                        {{1, 2726}, 274, Frontiers(ID{1, 2725})}};
  for (const Want& w : kWant) {
    SCOPED_TRACE(w.key.counter);
    const ChangesBlock& b = *blocks.at(w.key);
    ASSERT_EQ(b.changes().size(), 1u);
    EXPECT_EQ(b.changes()[0].ops.size(), w.ops);
    EXPECT_EQ(b.changes()[0].ops.capacity(), w.ops);
    EXPECT_EQ(b.changes()[0].deps, w.deps);
    EXPECT_EQ(b.changes()[0].lamport, static_cast<Lamport>(w.key.counter));
    EXPECT_EQ(b.changes()[0].timestamp, 100);
  }
}

TEST_F(ChangeStoreTest, AReceivedEditingSessionIsCutIntoFullPiecesKeepingItsOps) {
  // Typing as it arrives from a peer: short inserts and deletions that never merge, with a paste
  // in the middle too large for any piece. Whole ops fill each piece until the next would pass
  // the budget; the paste starts a piece of its own, whose budget its head fills.
  std::vector<Op> ops;
  std::vector<std::pair<Counter, size_t>> want;  // each op's counter and length, in order
  Counter counter = 0;
  auto add = [&](Op op) {
    want.emplace_back(counter, op.atom_len());
    counter += static_cast<Counter>(op.atom_len());
    ops.push_back(std::move(op));
  };
  for (int i = 0; i < 600; ++i) {
    if (i == 300) add(text_insert(arena_, text_, counter, std::string(5000, 'p'), 0));
    add(text_insert(arena_, text_, counter, "abcdef", 0));
    add(Op{counter, text_, DeleteSpanWithId{ID{99, 0}, DeleteSpan{0, 1}}});
  }
  record(make_change({1, 0}, 0, std::move(ops), Frontiers(ID{2, 5}), 100), false);

  std::set<Counter> starts;
  for (const auto& [start, len] : want) starts.insert(start);
  const auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 5u);
  std::vector<std::pair<Counter, size_t>> got;
  std::optional<ID> last;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    const ChangesBlock& b = *it->second;
    SCOPED_TRACE(it->first.counter);
    ASSERT_EQ(b.changes().size(), 1u);
    const Change& piece = b.changes()[0];
    EXPECT_EQ(piece.deps, last ? Frontiers(*last) : Frontiers(ID{2, 5}));
    EXPECT_EQ(b.estimated_size, estimate_change_size(piece));
    EXPECT_LE(b.estimated_size, kMaxBlockSize);
    if (auto next = std::next(it); next != blocks.end()) {
      Change first = make_change({1, 0}, 0, {next->second->changes()[0].ops[0]});
      EXPECT_GE(b.estimated_size + estimate_change_size(first) - 4, kMaxBlockSize);
    }
    for (const Op& op : piece.ops) {
      // A cut op's tail continues its head.
      if (!got.empty() && starts.count(op.counter) == 0) {
        got.back().second += op.atom_len();
      } else {
        got.emplace_back(op.counter, op.atom_len());
      }
    }
    last = piece.id_last();
  }
  EXPECT_EQ(got, want);
}

TEST_F(ChangeStoreTest, ABigTextInsertIsCutAndRejoined) {
  record(make_change({1, 0}, 0, {text_insert(arena_, text_, 0, std::string(10000, 'a'), 0)},
                     Frontiers(ID{2, 5}), 100),
         false);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  const ChangesBlock& b = *blocks.begin()->second;
  ASSERT_EQ(b.changes().size(), 1u);
  ASSERT_EQ(b.changes()[0].ops.size(), 1u);
  EXPECT_EQ(b.changes()[0].ops[0].atom_len(), 10000u);
  EXPECT_EQ(b.changes()[0].deps, Frontiers(ID{2, 5}));
  EXPECT_EQ(b.counter_range, (CounterSpan{0, 10000}));
  EXPECT_EQ(b.estimated_size, 4096u);
}

TEST_F(ChangeStoreTest, AMultiByteInsertPastTheBudgetLeavesNoEmptyBlockBehind) {
  // 2100 two-byte characters: every atom fits the first piece, which closes with the op, and
  // nothing is left for a further piece. The typing after it must find the peer's blocks whole.
  const std::string paste = [] {
    std::string s;
    for (int i = 0; i < 2100; ++i) s += "\xc3\xa9";
    return s;
  }();
  StrArena::Allocated a = arena_.alloc_str_with_slice(paste);
  record(make_change({1, 0}, 0, {Op{0, text_, InnerListOp::InsertText{a.slice, 2100, 0}}},
                     Frontiers(ID{2, 5}), 100),
         true);
  record(make_change({1, 2100}, 2100, {text_insert(arena_, text_, 2100, "\n", 2100)},
                     Frontiers(ID{1, 2099}), 100),
         true);
  record(make_change({1, 2101}, 2101, {text_insert(arena_, text_, 2101, "x", 0)},
                     Frontiers(ID{1, 2100}), 100),
         true);
  Counter end = 0;
  for (const auto& [key, block] : snapshot()) {
    EXPECT_EQ(key.counter, end);
    EXPECT_LT(block->counter_range.start, block->counter_range.end) << key.counter;
    end = block->counter_range.end;
  }
  EXPECT_EQ(end, 2102);
}

TEST_F(ChangeStoreTest, ABigListInsertIsCutIntoWholeAtomsAndRejoined) {
  // 2000 values at 4 bytes: a head of (4096 - 4) / 4 = 1023 atoms, then the rest, which continues
  // the head's op and joins it at no cost.
  record(make_change({1, 0}, 0, {list_insert(list_, 0, 2000)}, {}, 100), false);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  const ChangesBlock& b = *blocks.begin()->second;
  ASSERT_EQ(b.changes().size(), 1u);
  ASSERT_EQ(b.changes()[0].ops.size(), 1u);
  EXPECT_EQ(b.changes()[0].ops[0].atom_len(), 2000u);
  EXPECT_EQ(b.estimated_size, 4u + 1023 * 4);
}

TEST_F(ChangeStoreTest, AChangeWithTooManyDepsForAnyCutIsKeptWhole) {
  struct Case {
    std::string_view name;
    size_t deps;
    bool list;  // a list insert of 100 values, else one map set
    uint64_t estimated_size;
  };
  const Case kCases[] = {
      {"map set beyond the room", 1100, false, 4400 + 3},
      {"no room for one list atom", 1024, true, 4096 + 400},
      // Room 96: a head of 24 atoms, the rest rejoining it.
      {"room for some list atoms", 1000, true, 4000 + 96},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChangeStore store = ChangeStore::new_mem(arena_, interval_);
    std::vector<ID> deps;
    for (size_t i = 0; i < c.deps; ++i) deps.push_back({100 + i, 0});
    Op op = c.list ? list_insert(list_, 0, 100) : map_set(map_, 0);
    store.insert_change_inner(make_change({1, 0}, 0, {op}, Frontiers(deps), 100), true, false);
    auto inner = store.inner().lock();
    ASSERT_EQ(inner->blocks.size(), 1u);
    const ChangesBlock& b = *inner->blocks.begin()->second;
    ASSERT_EQ(b.changes().size(), 1u);
    EXPECT_EQ(b.changes()[0].deps.size(), c.deps);
    EXPECT_EQ(b.counter_range.end, c.list ? 100 : 1);
    EXPECT_EQ(b.estimated_size, c.estimated_size);
  }
}

TEST_F(ChangeStoreTest, RecordsBlocksInARollbackBeforeTouchingThem) {
  record(make_change({1, 0}, 0, map_sets(0, 3), {}, 100), true);
  ChangeStoreRollback rollback(std::make_shared<const VersionVector>(VersionVector{{1, 3}}));
  store_.insert_change_inner(make_change({1, 3}, 3, map_sets(3, 2), Frontiers(ID{1, 2}), 100), true,
                             true, &rollback);
  store_.insert_change_inner(make_change({1, 5}, 5, map_sets(5, 2), Frontiers(ID{1, 4}), 100), true,
                             true, &rollback);
  ASSERT_EQ(rollback.recorded.size(), 1u);
  const std::optional<BlockShape>& shape = rollback.recorded.at(ID{1, 0});
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->changes_len, 1u);
  EXPECT_EQ(shape->last_change_ops_len, 3u);
  EXPECT_EQ(shape->counter_end, 3);
  EXPECT_EQ(shape->lamport_end, 3u);
  EXPECT_EQ(shape->estimated_size, 4u + 9);
}

TEST_F(ChangeStoreTest, GetChangeLoadsAStoredBlockOnce) {
  put_block({make_change({1, 0}, 0, map_sets(0, 3)),
             make_change({1, 3}, 10, map_sets(3, 2), Frontiers(ID{1, 2}), 500)});
  std::optional<BlockChangeRef> c = store_.get_change({1, 4});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->change_index, 1u);
  EXPECT_EQ((*c)->lamport, 10u);
  EXPECT_TRUE(c->block->flushed);
  {
    auto inner = store_.inner().lock();
    ASSERT_EQ(inner->blocks.size(), 1u);
    EXPECT_TRUE(inner->blocks.at(ID{1, 0}).ptr_eq(c->block));
  }
  std::optional<BlockChangeRef> again = store_.get_change({1, 0});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->block.ptr_eq(c->block));

  struct Case {
    std::string_view name;
    ID id;
  };
  for (const Case& none : {Case{"beyond the last block", {1, 5}}, Case{"another peer", {2, 0}},
                           Case{"below the first block", {0, 7}}}) {
    SCOPED_TRACE(none.name);
    EXPECT_FALSE(store_.get_change(none.id).has_value());
  }
  EXPECT_FALSE(store_.corrupt_block_error().has_value());
}

TEST_F(ChangeStoreTest, RecordingAfterAStoredBlockAppendsToIt) {
  put_block({make_change({1, 0}, 0, map_sets(0, 3))});
  ASSERT_TRUE(store_.get_change({1, 0}).has_value());
  record(make_change({1, 3}, 3, map_sets(3, 1), Frontiers(ID{1, 2}), 9999), false);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks.at(ID{1, 0})->changes().size(), 2u);
  EXPECT_FALSE(blocks.at(ID{1, 0})->flushed);
  EXPECT_FALSE(blocks.at(ID{1, 0})->content.bytes());
}

TEST_F(ChangeStoreTest, AnUnparsableLastBlockGetsTheChangeABlockOfItsOwn) {
  put_raw({1, 0}, unparsable_block({make_change({1, 0}, 0, map_sets(0, 3))}));
  ASSERT_THAT(store_.try_ensure_id_lte({1, 0}), IsOk());
  record(make_change({1, 3}, 3, map_sets(3, 1), Frontiers(ID{1, 2}), 100), false);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.at(ID{1, 3})->changes().size(), 1u);
  EXPECT_THAT(corrupt_message(), ::testing::StartsWith("cannot parse change block 0@1: "));
}

TEST_F(ChangeStoreTest, TheFirstParseFailureIsKept) {
  put_raw({1, 0}, unparsable_block({make_change({1, 0}, 0, map_sets(0, 3))}));
  put_raw({2, 0}, Bytes{0x00, 0x01});
  EXPECT_FALSE(store_.get_change({1, 1}).has_value());
  EXPECT_FALSE(store_.get_change({2, 0}).has_value());
  EXPECT_THAT(corrupt_message(), ::testing::StartsWith("cannot parse change block 0@1: "));

  ParseFailures failures;
  EXPECT_FALSE(failures.corrupt_block_error().has_value());
  failures.record({3, 4}, QuomError::DecodeDataCorruptionError{});
  failures.record({5, 6}, QuomError::DecodeError{"later"});
  EXPECT_EQ(std::get<QuomError::DecodeError>(failures.corrupt_block_error()->variant).message,
            "cannot parse change block 4@3: " +
                to_string(QuomError{QuomError::DecodeDataCorruptionError{}}));
}

TEST_F(ChangeStoreTest, CreatorResolverAnswersLoadedMissingOrBroken) {
  put_block({make_change({1, 0}, 0, map_sets(0, 3))});
  put_raw({2, 0}, unparsable_block({make_change({2, 0}, 0, map_sets(0, 3))}));
  CreatorResolver resolver = store_.creator_resolver();
  struct Case {
    std::string_view name;
    ID id;
    uint8_t code;
  };
  const Case kCases[] = {{"stored block", {1, 2}, 0},
                         {"past the block", {1, 3}, 1},
                         {"unknown peer", {9, 0}, 1},
                         {"unparsable block", {2, 1}, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolver(arena_, c.id), c.code);
  }
  EXPECT_TRUE(store_.corrupt_block_error().has_value());
  store_ = ChangeStore::new_mem(arena_, interval_);  // the only handle of the old store goes
  EXPECT_EQ(resolver(arena_, {1, 2}), 1);
}

TEST_F(ChangeStoreTest, ClonesLoadAndRecordFromSeveralThreads) {
  for (PeerID p = 1; p <= 4; ++p) {
    put_block({make_change({p, 0}, 0, map_sets(0, 3))});
  }
  std::vector<std::thread> threads;
  for (PeerID p = 1; p <= 4; ++p) {
    threads.emplace_back([this, p, store = store_]() mutable {
      for (int round = 0; round < 50; ++round) {
        for (PeerID q = 1; q <= 4; ++q) EXPECT_TRUE(store.get_change({q, 1}).has_value());
      }
      store.insert_change_inner(make_change({p + 10, 0}, 0, map_sets(0, 2)), true, true);
    });
  }
  for (std::thread& t : threads) t.join();
  auto blocks = snapshot();
  EXPECT_EQ(blocks.size(), 8u);
  for (PeerID p = 1; p <= 4; ++p) EXPECT_TRUE(blocks.at(ID{p, 0})->is_parsed());
}

TEST_F(ChangeStoreTest, EmptiedStoreFindsNothing) {
  put_block({make_change({1, 0}, 0, map_sets(0, 3))});
  store_.inner().lock()->emptied_after_failed_import = true;
  EXPECT_FALSE(store_.get_change({1, 0}).has_value());
  EXPECT_EQ(store_.creator_resolver()(arena_, {1, 0}), 1);
}

TEST(RecordRootName, KeepsRootNamesWithinTheLimit) {
  std::set<InternalString> names;
  uint64_t total = 0;
  const ContainerID parent = ContainerID::new_root("m", ContainerType::Map);
  EXPECT_TRUE(record_root_name(names, total, ContainerID::Normal{1, 0, ContainerType::Map}));
  EXPECT_TRUE(
      record_root_name(names, total, ContainerID::new_mergeable(parent, "k", ContainerType::List)));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(record_root_name(names, total, ContainerID::new_root("body", ContainerType::Text)));
  EXPECT_TRUE(record_root_name(names, total, ContainerID::new_root("body", ContainerType::Map)));
  EXPECT_EQ(total, 4u);
  const std::string big(kMaxRootNameBytes - 4, 'x');
  EXPECT_TRUE(record_root_name(names, total, ContainerID::new_root(big, ContainerType::Map)));
  EXPECT_EQ(total, kMaxRootNameBytes);
  EXPECT_FALSE(record_root_name(names, total, ContainerID::new_root("y", ContainerType::Map)));
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(ChangeStoreTest, RootNamesOfStoredAndRecordedHistory) {
  put_block({make_change({1, 0}, 0, map_sets(0, 3))});  // edits root "m"
  EXPECT_FALSE(store_.old_history_may_touch_root_names({}));
  EXPECT_TRUE(std::holds_alternative<RootHistoryNamesState::NotScanned>(
      store_.root_history_names().lock()->variant));
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"m"}));
  EXPECT_FALSE(store_.old_history_may_touch_root_names({"l", "t"}));
  record(make_change({2, 0}, 0, {list_insert(list_, 0, 1)}), false);
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"l"}));
  // A container the arena cannot name makes every answer true.
  const ContainerIdx unnamed = ContainerIdx::from_index_and_type(1000, ContainerType::Map);
  record(make_change({3, 0}, 0, {map_set(unnamed, 0)}), false);
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"nothing"}));
}

// Typing extends the last change through the fast path; a change on another root container that
// continues it still records that container's name.
TEST_F(ChangeStoreTest, TypingExtendsTheLastChangeAndNewRootsAreStillNamed) {
  EXPECT_FALSE(store_.old_history_may_touch_root_names({"t"}));  // names now Known
  record(make_change({1, 0}, 0, {text_insert(arena_, text_, 0, "a", 0)}), true);
  for (Counter i = 1; i < 5; ++i) {
    record(make_change({1, i}, static_cast<Lamport>(i),
                       {text_insert(arena_, text_, i, "b", static_cast<uint32_t>(i))},
                       Frontiers(ID{1, i - 1})),
           true);
  }
  record(make_change({1, 5}, 5, {list_insert(list_, 5, 1)}, Frontiers(ID{1, 4})), true);
  {
    auto blocks = snapshot();
    ASSERT_EQ(blocks.size(), 1u);
    const ChangesBlock& b = *blocks.at(ID{1, 0});
    ASSERT_EQ(b.changes().size(), 1u);
    EXPECT_EQ(b.changes()[0].ops.size(), 2u);  // the text inserts joined into one op
    EXPECT_EQ(b.counter_range, (CounterSpan{0, 6}));
    EXPECT_EQ(b.lamport_range, (std::pair<Lamport, Lamport>{0, 6}));
  }
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"t"}));
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"l"}));
  EXPECT_FALSE(store_.old_history_may_touch_root_names({"m"}));
}

TEST_F(ChangeStoreTest, TypingLeavesAReadersCopyOfTheLastBlockAsItWas) {
  // A keystroke extends the last change in place only while the store holds the block and its
  // changes alone; a reader's copy of either keeps what it read.
  struct Case {
    std::string_view name;
    bool hold_changes;  // else the whole block
  };
  for (const Case& c : {Case{"the block held", false}, Case{"its changes held", true}}) {
    SCOPED_TRACE(c.name);
    ChangeStore store = ChangeStore::new_mem(arena_, interval_);
    const auto type = [&](Counter at, std::string_view s) {
      store.insert_change_inner(
          make_change({1, at}, static_cast<Lamport>(at),
                      {text_insert(arena_, text_, at, s, static_cast<uint32_t>(at))},
                      at == 0 ? Frontiers() : Frontiers(ID{1, at - 1})),
          true, true);
    };
    type(0, "a");
    type(1, "b");  // joined: the store now remembers the block
    SharedBlock held_block;
    SharedChanges held_changes;
    {
      auto inner = store.inner().lock();
      held_block = inner->blocks.at(ID{1, 0});
      if (c.hold_changes) {
        held_changes = std::get<ChangesBlockContent::Changes>(held_block->content.variant).changes;
        held_block = SharedBlock();
      }
    }
    type(2, "c");
    const std::vector<Change>& seen = c.hold_changes ? *held_changes : held_block->changes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].atom_len(), 2u);
    auto inner = store.inner().lock();
    const ChangesBlock& now = *inner->blocks.at(ID{1, 0});
    ASSERT_EQ(now.changes().size(), 1u);
    EXPECT_EQ(now.changes()[0].atom_len(), 3u);
    EXPECT_EQ(now.counter_range, (CounterSpan{0, 3}));
  }
}

// A keystroke without a rollback to record takes a shortcut into its peer's last change. A
// rollback scope that counts every block as its own takes the general path with the same
// outcome, so the two stores must agree on every block and every returned timestamp, whatever
// stops a keystroke from joining.
TEST_F(ChangeStoreTest, KeystrokesJoinAsTheGeneralPathJoinsThem) {
  constexpr PeerID kTypist = 1;
  constexpr PeerID kOther = 2;
  const auto msg = std::make_shared<const std::string>("m");
  // One change per keystroke, each depending on the one before, typed at the end by default.
  struct Typist {
    const SharedArena& arena;
    ContainerIdx text;
    ContainerIdx list;
    std::vector<Change> changes;
    Counter next = 0;
    Change& key(std::string_view s, int64_t timestamp = 100,
                std::optional<uint32_t> pos = std::nullopt) {
      const auto at = static_cast<uint32_t>(next);
      changes.push_back(make_change({kTypist, next}, static_cast<Lamport>(next),
                                    {text_insert(arena, text, next, s, pos.value_or(at))},
                                    next == 0 ? Frontiers() : Frontiers(ID{kTypist, next - 1}),
                                    timestamp));
      next += static_cast<Counter>(s.size());
      return changes.back();
    }
    Change& backspace(int64_t pos, Counter deleted) {
      changes.push_back(
          make_change({kTypist, next}, static_cast<Lamport>(next),
                      {Op{next, text, DeleteSpanWithId{ID{kTypist, deleted}, DeleteSpan{pos, 1}}}},
                      Frontiers(ID{kTypist, next - 1})));
      next += 1;
      return changes.back();
    }
  };
  struct Case {
    std::string_view name;
    std::function<void(Typist&)> type;
  };
  const std::string big(1500, 'x');
  const Case kCases[] = {
      {"typing on", [](Typist& k) { k.key("a"), k.key("b"); }},
      {"typing elsewhere", [](Typist& k) { k.key("a", 100, 0), k.key("b", 100, 0); }},
      {"backspaces",
       [](Typist& k) {
         const Counter end = k.next;
         k.backspace(end - 1, end - 1), k.backspace(end - 2, end - 2), k.key("a");
       }},
      {"past the merge interval",
       [](Typist& k) { k.key("a", 100 + 1001), k.key("b", 100 + 1001); }},
      {"an earlier timestamp", [](Typist& k) { k.key("a", 50), k.key("b", 40); }},
      {"another message", [&](Typist& k) { k.key("a").commit_msg = msg, k.key("b"); }},
      {"the same message",
       [&](Typist& k) {
         k.key("a").commit_msg = msg,
         k.key("b").commit_msg = std::make_shared<const std::string>("m");
       }},
      {"two dependencies",
       [](Typist& k) {
         const ID last{kTypist, k.next - 1};
         k.key("a").deps = Frontiers(std::vector<ID>{last, {kOther, 3}});
       }},
      {"a dependency of another peer",
       [](Typist& k) {
         k.key("a").deps = Frontiers(ID{kOther, 0});
       }},
      {"no dependency", [](Typist& k) { k.key("a").deps = Frontiers(); }},
      {"another container",
       [](Typist& k) {
         k.changes.push_back(make_change({kTypist, k.next}, static_cast<Lamport>(k.next),
                                         {list_insert(k.list, k.next, 1)},
                                         Frontiers(ID{kTypist, k.next - 1})));
         k.next += 1;
         k.key("a");
       }},
      {"past the block's budget, continuing",
       [&](Typist& k) { k.key(big), k.key(big), k.key(big); }},
      {"past the block's budget, elsewhere",
       [&](Typist& k) { k.key(big), k.key(big, 100, 0), k.key(big, 100, 0); }},
      {"another peer in between",
       [](Typist& k) {
         k.changes.push_back(make_change({kOther, 0}, static_cast<Lamport>(k.next),
                                         {text_insert(k.arena, k.text, 0, "z", 0)},
                                         Frontiers(ID{kTypist, k.next - 1})));
         k.key("a"), k.key("b");
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Typist typist{arena_, text_, list_, {}};
    // Two keystrokes first: the second joins the first, so the store knows the block typed into.
    typist.key("x"), typist.key("y");
    c.type(typist);
    ChangeStore shortcut = ChangeStore::new_mem(arena_, interval_);
    ChangeStore general = ChangeStore::new_mem(arena_, interval_);
    ChangeStoreRollback everything_new(std::make_shared<const VersionVector>());
    for (const Change& change : typist.changes) {
      EXPECT_EQ(shortcut.insert_change_inner(Change(change), true, true),
                general.insert_change_inner(Change(change), true, true, &everything_new));
    }
    const auto dump = [](const ChangeStore& store) {
      std::string out;
      for (const auto& [key, block] : store.inner().lock()->blocks) {
        out += debug_string(key) + ": " + debug_string(*block) + "\n";
      }
      return out;
    };
    EXPECT_EQ(dump(shortcut), dump(general));
  }
}

TEST_F(ChangeStoreTest, AnUnnamedContainerInMemoryMakesTheScanGiveUp) {
  const ContainerIdx unnamed = ContainerIdx::from_index_and_type(1000, ContainerType::Map);
  record(make_change({3, 0}, 0, {map_set(unnamed, 0)}), false);
  EXPECT_TRUE(store_.old_history_may_touch_root_names({"nothing"}));
  EXPECT_TRUE(std::holds_alternative<RootHistoryNamesState::Unavailable>(
      store_.root_history_names().lock()->variant));
}

TEST_F(ChangeStoreDeathTest, ACounterGapStops) {
  record(make_change({1, 0}, 0, map_sets(0, 3)), false);
  EXPECT_DEATH(record(make_change({1, 5}, 5, map_sets(5, 1), Frontiers(ID{1, 4})), false),
               "counter should be continuous");
}

}  // namespace change_store_test_local
}  // namespace
}  // namespace quom
