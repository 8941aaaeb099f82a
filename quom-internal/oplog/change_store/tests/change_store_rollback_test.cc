// Rolling the change store back after an import or undo failed halfway: blocks made in the scope
// go, touched blocks are cut back, and blocks parsed past the arena checkpoint return to bytes.
#include <gtest/gtest.h>

#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/tests/change_store_fixture.h"

namespace quom {
namespace {
namespace change_store_rollback_test_local {

using ::quom::testing::make_change;
using ::quom::testing::text_insert;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

class RollbackTest : public testing::ChangeStoreFixture {
 protected:
  ChangeStoreRollback scope(VersionVector vv) {
    return ChangeStoreRollback(std::make_shared<const VersionVector>(std::move(vv)));
  }
  void record_in(ChangeStoreRollback& rollback, Change change) {
    store_.insert_change_inner(std::move(change), true, true, &rollback);
  }
  void roll_back(ChangeStoreRollback rollback) {
    auto inner = store_.inner().lock();
    ChangeStore::rollback_changes_in(arena_, *inner, std::move(rollback));
  }
};

TEST_F(RollbackTest, RestoresAppendedBlocksAndDropsNewOnes) {
  record(make_change({kA, 0}, 0, {text_insert(arena_, text_, 0, "abc", 0)}, {}, 100), true);
  const ChangesBlock before = *snapshot().at(ID{kA, 0});
  const std::string old_op = debug_string(before.changes()[0].ops.back());

  ChangeStoreRollback rollback = scope(VersionVector{{kA, 3}});
  // Folded into the last change, its op joining the last op; then a change of its own.
  record_in(rollback, make_change({kA, 3}, 3, {text_insert(arena_, text_, 3, "de", 3)},
                                  Frontiers(ID{kA, 2}), 100));
  record_in(rollback, make_change({kA, 5}, 5, {text_insert(arena_, text_, 5, "f", 5)},
                                  Frontiers(ID{kA, 4}), 900000));
  record_in(rollback, make_change({kB, 0}, 6, {text_insert(arena_, text_, 0, "g", 0)},
                                  Frontiers(ID{kA, 5}), 900000));
  {
    const ChangesBlock& grown = *snapshot().at(ID{kA, 0});
    ASSERT_EQ(grown.changes().size(), 2u);
    ASSERT_EQ(grown.changes()[0].ops.size(), 1u);
    ASSERT_EQ(grown.changes()[0].ops.back().atom_len(), 5u);
  }
  roll_back(std::move(rollback));

  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  const ChangesBlock& after = *blocks.at(ID{kA, 0});
  ASSERT_EQ(after.changes().size(), 1u);
  ASSERT_EQ(after.changes()[0].ops.size(), 1u);
  EXPECT_EQ(debug_string(after.changes()[0].ops.back()), old_op);
  EXPECT_EQ(after.counter_range, before.counter_range);
  EXPECT_EQ(after.lamport_range, before.lamport_range);
  EXPECT_EQ(after.estimated_size, before.estimated_size);
  EXPECT_FALSE(after.flushed);
  EXPECT_FALSE(store_.get_change({kA, 3}).has_value());
  EXPECT_TRUE(store_.get_change({kA, 2}).has_value());
}

// Typing joins each change to the block the last one joined; a rollback that removes that block
// must not leave the next join pointing at it.
TEST_F(RollbackTest, TypingAfterARollbackJoinsTheBlockThatReplacedTheRemovedOne) {
  ChangeStoreRollback rollback = scope(VersionVector{});
  record_in(rollback, make_change({kA, 0}, 0, {text_insert(arena_, text_, 0, "abc", 0)}, {}, 100));
  record_in(rollback, make_change({kA, 3}, 3, {text_insert(arena_, text_, 3, "de", 3)},
                                  Frontiers(ID{kA, 2}), 100));
  ASSERT_EQ(snapshot().at(ID{kA, 0})->counter_range, (CounterSpan{0, 5}));
  roll_back(std::move(rollback));
  ASSERT_TRUE(snapshot().empty());

  record(make_change({kA, 0}, 0, {text_insert(arena_, text_, 0, "xy", 0)}, {}, 100), true);
  record(
      make_change({kA, 2}, 2, {text_insert(arena_, text_, 2, "z", 2)}, Frontiers(ID{kA, 1}), 100),
      true);
  record(
      make_change({kA, 3}, 3, {text_insert(arena_, text_, 3, "w", 3)}, Frontiers(ID{kA, 2}), 100),
      true);
  auto blocks = snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  const ChangesBlock& block = *blocks.at(ID{kA, 0});
  EXPECT_EQ(block.counter_range, (CounterSpan{0, 4}));
  ASSERT_EQ(block.changes().size(), 1u);
  ASSERT_EQ(block.changes()[0].ops.size(), 1u);
  EXPECT_EQ(block.changes()[0].ops.back().atom_len(), 4u);
}

TEST_F(RollbackTest, AFlushedBlockAppendedToIsReloadedFromTheStore) {
  record(make_change({kA, 0}, 0, map_sets(0, 3), {}, 100), false);
  record(make_change({kB, 0}, 3, map_sets(0, 1), Frontiers(ID{kA, 2}), 100), false);
  store_.flush_and_compact(VersionVector{{kA, 3}, {kB, 1}}, Frontiers(ID{kB, 0}));

  ChangeStoreRollback rollback = scope(VersionVector{{kA, 3}, {kB, 1}});
  record_in(rollback, make_change({kA, 3}, 4, map_sets(3, 2), Frontiers(ID{kB, 0}), 5000));
  ASSERT_TRUE(rollback.recorded.contains(ID{kA, 0}));
  EXPECT_FALSE(rollback.recorded.at(ID{kA, 0}).has_value());
  roll_back(std::move(rollback));

  // Peer A's block left memory; peer B's, untouched, stays.
  auto blocks = snapshot();
  EXPECT_FALSE(blocks.contains(ID{kA, 0}));
  EXPECT_TRUE(blocks.contains(ID{kB, 0}));
  EXPECT_FALSE(store_.get_change({kA, 3}).has_value());
  std::optional<BlockChangeRef> old = store_.get_change({kA, 2});
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->block->counter_range, (CounterSpan{0, 3}));
}

TEST_F(RollbackTest, ABlockStartingAtTheCheckpointCountsAsNew) {
  struct Case {
    std::string name;
    VersionVector checkpoint;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"peer absent from the checkpoint", VersionVector{{kB, 4}}, false},
      {"first counter equals the checkpoint", VersionVector{{kA, 2}}, false},
      {"first counter below the checkpoint", VersionVector{{kA, 3}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.inner().lock()->forget_blocks([](const auto&) { return true; });
    record(make_change({kA, 2}, 0, map_sets(2, 1), {}, 100), false);
    roll_back(scope(c.checkpoint));
    EXPECT_EQ(snapshot().contains(ID{kA, 2}), c.kept);
  }
}

TEST_F(RollbackTest, ArenaRollbackReturnsBlocksParsedPastTheCheckpointToBytes) {
  put_block({make_change({kA, 0}, 0, map_sets(0, 2))});
  put_block({make_change({kB, 0}, 0, map_sets(0, 2))});
  ASSERT_TRUE(store_.get_change({kA, 0}).has_value());
  const ArenaCheckpoint checkpoint = arena_.checkpoint_for_rollback();

  {
    auto inner = store_.inner().lock();
    ChangeStore::rollback_arena_in(arena_, *inner, checkpoint);
    EXPECT_FALSE(inner->may_have_unparsed_bodies);
  }
  arena_.alloc_str_with_slice("grows the string buffer");
  ASSERT_TRUE(store_.get_change({kB, 0}).has_value());
  {
    auto inner = store_.inner().lock();
    ChangeStore::rollback_arena_in(arena_, *inner, checkpoint);
    EXPECT_TRUE(inner->may_have_unparsed_bodies);
    EXPECT_TRUE(inner->blocks.at(ID{kA, 0})->is_parsed());
    EXPECT_TRUE(inner->blocks.at(ID{kB, 0})->content.is_bytes_only());
  }
  EXPECT_EQ(arena_.checkpoint_for_rollback(), checkpoint);
  // The block parses again when next needed.
  ASSERT_TRUE(store_.get_change({kB, 1}).has_value());
}

using RollbackDeathTest = RollbackTest;

TEST_F(RollbackDeathTest, ARecordedUnflushedBlockMustStayInMemory) {
  record(make_change({kA, 0}, 0, map_sets(0, 3), {}, 100), false);
  ChangeStoreRollback rollback = scope(VersionVector{{kA, 3}});
  record_in(rollback, make_change({kA, 3}, 3, map_sets(3, 1), Frontiers(ID{kA, 2}), 5000));
  store_.inner().lock()->forget_blocks([](const auto&) { return true; });
  EXPECT_DEATH(roll_back(std::move(rollback)), "a block appended to during the scope stays cached");
}

}  // namespace change_store_rollback_test_local
}  // namespace
}  // namespace quom
