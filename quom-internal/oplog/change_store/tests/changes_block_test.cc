// Changes blocks: their forms and conversions, the searches, causal-graph nodes, change and op
// references, and the rich-op iteration.
#include "quom-internal/oplog/change_store/changes_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/block_meta_encode.h"
#include "quom-internal/oplog/change_store/tests/change_fixtures.h"

namespace quom {
namespace {
namespace changes_block_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::list_delete;
using ::quom::testing::list_insert;
using ::quom::testing::make_change;

const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::List);

SharedBlock block_of(std::vector<Change> changes) {
  ChangesBlock block = ChangesBlock::from_change(changes[0], 0);
  block.counter_range.end = static_cast<Counter>(changes.back().ctr_end());
  block.content.variant.emplace<ChangesBlockContent::Changes>(
      ChangesBlockContent::Changes{SharedChanges::make(std::move(changes))});
  return SharedBlock::make(std::move(block));
}

// Bytes holding the envelope and header of a block of peer 1 with changes at counters 10..14 and
// 14..20 and Lamports 3 and 9 (the header is all that from_bytes reads).
std::shared_ptr<const Bytes> header_only_bytes() {
  ValueRegister<PeerID> peers;
  peers.register_value(1);
  std::vector<BlockChangeSummary> changes(2);
  changes[0] = {10, 4, 3, Frontiers(), 0, std::nullopt};
  changes[1] = {14, 6, 9, Frontiers(ID{1, 13}), 0, std::nullopt};
  EncodedChangesMeta meta = encode_changes_header_and_meta(changes, peers);
  return std::make_shared<const Bytes>(
      EncodedBlock{{10, 10, 3, 12, 2}, meta.header, meta.change_meta, {}, {}, {}, {}, {}, {}}
          .encode());
}

TEST(ChangesBlock, FromBytesTakesRangesFromTheHeader) {
  std::shared_ptr<const Bytes> bytes = header_only_bytes();
  auto block = ChangesBlock::from_bytes(bytes);
  ASSERT_THAT(block, IsOk());
  EXPECT_EQ(block->peer, 1u);
  EXPECT_EQ(block->counter_range, (CounterSpan{10, 20}));
  EXPECT_EQ(block->lamport_range, (std::pair<Lamport, Lamport>{3, 15}));
  EXPECT_TRUE(block->flushed);
  EXPECT_EQ(block->estimated_size, bytes->size());
  EXPECT_TRUE(block->content.is_bytes_only());
  EXPECT_FALSE(block->is_parsed());
  EXPECT_EQ(block->parsed_extent, ArenaExtent{});
  EXPECT_EQ(debug_string(block->content), "ChangesBlockContent::Bytes");
}

TEST(ChangesBlock, FromBytesRefusesBytesWithoutAHeader) {
  struct Case {
    std::string_view name;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"envelope only", {0x00, 0x01, 0x00, 0x01, 0x01}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ChangesBlock::from_bytes(std::make_shared<const Bytes>(c.bytes)).ok());
  }
}

TEST(ChangesBlock, DagNodesOfBytesAndOfChangesAgree) {
  auto from_bytes = ChangesBlock::from_bytes(header_only_bytes());
  ASSERT_THAT(from_bytes, IsOk());
  SharedBlock parsed = block_of({
      make_change({1, 10}, 3, {list_insert(kList, 10, 4)}),
      make_change({1, 14}, 9, {list_insert(kList, 14, 6)}, Frontiers(ID{1, 13})),
  });
  std::vector<AppDagNode> a = from_bytes->iter_dag_nodes();
  std::vector<AppDagNode> b = parsed->iter_dag_nodes();
  ASSERT_EQ(a.size(), 2u);  // Lamport 9 does not continue 3 + 4
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[1]->deps, Frontiers(ID{1, 13}));
  EXPECT_EQ(a[1]->len, 6u);
}

TEST(ChangesBlock, SearchesByCounterAndByLamport) {
  // Changes at counters 0..5 and 5..8, Lamports 10 (length 5) and 20 (length 3).
  SharedBlock block = block_of({
      make_change({1, 0}, 10, {list_insert(kList, 0, 5)}),
      make_change({1, 5}, 20, {list_insert(kList, 5, 3)}, Frontiers(ID{2, 0})),
  });
  struct CounterCase {
    Counter counter;
    ChangeIndexSearch want;
  };
  for (const CounterCase& c : {CounterCase{5, {true, 1}}, CounterCase{8, {false, 2}},
                               CounterCase{-1, {false, 0}}, CounterCase{4, {true, 0}}}) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(block->get_change_index_by_counter(c.counter), c.want);
  }
  struct LamportCase {
    Lamport lamport;
    std::optional<size_t> want;
  };
  for (const LamportCase& c : {LamportCase{9, std::nullopt}, LamportCase{12, 0}, LamportCase{17, 0},
                               LamportCase{22, 1}, LamportCase{100, 1}}) {
    SCOPED_TRACE(c.lamport);
    EXPECT_EQ(block->get_change_index_by_lamport_lte(c.lamport), c.want);
  }
}

TEST(ChangesBlockDeathTest, SearchingABytesBlockStops) {
  auto block = ChangesBlock::from_bytes(header_only_bytes());
  ASSERT_THAT(block, IsOk());
  EXPECT_DEATH((void)block->get_change_index_by_counter(10), "not parsed");
  SharedBlock parsed = block_of({make_change({1, 0}, 0, {list_insert(kList, 0, 2)})});
  EXPECT_DEATH((void)(BlockChangeRef{parsed, 1}.change()), "index out of bounds");
}

TEST(BlockChangeRef, FindsTheOpHoldingACounter) {
  // Ops at counters 10..13 (insert) and 13..15 (delete).
  SharedBlock block = block_of(
      {make_change({7, 10}, 30, {list_insert(kList, 10, 3), list_delete(kList, 13, 0, 2)})});
  BlockChangeRef ref{block, 0};
  struct Case {
    Counter counter;
    std::optional<size_t> op;
  };
  for (const Case& c :
       {Case{10, 0}, Case{12, 0}, Case{13, 1}, Case{14, 1}, Case{15, std::nullopt}}) {
    SCOPED_TRACE(c.counter);
    std::optional<BlockOpRef> op = ref.get_op_with_counter(c.counter);
    ASSERT_EQ(op.has_value(), c.op.has_value());
    if (op) {
      EXPECT_EQ(op->op_index, *c.op);
      EXPECT_EQ(op->op().counter, c.op == 0u ? 10 : 13);
    }
  }
}

TEST(RichOpBlockIter, YieldsTheOpsOverlappingTheRange) {
  SharedBlock block = block_of({make_change(
      {7, 10}, 30, {list_insert(kList, 10, 3), list_delete(kList, 13, 0, 2)}, {}, 55)});
  struct Want {
    Counter counter;
    size_t start, end;
    Lamport lamport;
  };
  struct Case {
    std::string_view name;
    Counter start, end;
    std::vector<Want> want;
  };
  const Case kCases[] = {
      {"straddles both ops", 12, 14, {{10, 2, 3, 30}, {13, 0, 1, 33}}},
      {"whole change", 0, 100, {{10, 0, 3, 30}, {13, 0, 2, 33}}},
      {"second op only", 13, 15, {{13, 0, 2, 33}}},
      {"inside the first op", 11, 12, {{10, 1, 2, 30}}},
      {"before the change", 0, 10, {}},
      {"after the change", 15, 20, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RichOpBlockIter it = RichOp::new_iter_by_cnt_range(block, 0, c.start, c.end);
    std::vector<Want> got;
    while (std::optional<RichOp> op = it.next()) {
      EXPECT_EQ(op->peer(), 7u);
      EXPECT_EQ(op->timestamp(), 55);
      got.push_back({op->raw_op().counter, op->start(), op->end(), op->lamport()});
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].counter, c.want[i].counter);
      EXPECT_EQ(got[i].start, c.want[i].start);
      EXPECT_EQ(got[i].end, c.want[i].end);
      EXPECT_EQ(got[i].lamport, c.want[i].lamport);
    }
  }
}

TEST(ChangesBlock, MutationCopiesABlockOthersHold) {
  SharedArena arena;
  SharedBlock block = block_of({make_change({1, 0}, 0, {list_insert(kList, 0, 2)})});
  SharedBlock held = block;
  std::vector<Change>* changes = block.make_mut().content.changes_mut(arena).value();
  changes->push_back(make_change({1, 2}, 2, {list_insert(kList, 2, 1)}));
  EXPECT_EQ(block->changes().size(), 2u);
  EXPECT_EQ(held->changes().size(), 1u);
  EXPECT_FALSE(block.ptr_eq(held));
}

TEST(ChangesBlock, ToBytesOfBothKeepsTheSameBytes) {
  SharedArena arena;
  std::shared_ptr<const Bytes> bytes = header_only_bytes();
  ChangesBlock block = ChangesBlock::from_bytes(bytes).value();
  ChangesBlockBytes raw = *block.content.bytes();
  block.content.variant.emplace<ChangesBlockContent::Both>(ChangesBlockContent::Both{
      SharedChanges::make(
          std::vector<Change>{make_change({1, 10}, 3, {list_insert(kList, 10, 4)})}),
      raw});
  SharedBlock shared = SharedBlock::make(std::move(block));
  SharedBlock held = shared;

  ChangesBlockBytes first = ChangesBlock::to_bytes(shared, arena);
  EXPECT_EQ(first.bytes(), bytes);  // the very same buffer
  EXPECT_NE(first.header(), nullptr);
  EXPECT_TRUE(shared->content.is_bytes_only());
  EXPECT_TRUE(held->is_parsed());
  ChangesBlockBytes second = ChangesBlock::to_bytes(shared, arena);
  EXPECT_EQ(*second.bytes(), *bytes);
  EXPECT_TRUE(shared->flushed);
}

TEST(ChangesBlock, EnsureChangesLeavesParsedBlocksAlone) {
  SharedArena arena;
  SharedBlock block = block_of({make_change({1, 0}, 0, {list_insert(kList, 0, 2)})});
  SharedBlock held = block;
  EXPECT_THAT(ChangesBlock::ensure_changes(block, arena), IsOk());
  EXPECT_TRUE(block.ptr_eq(held));
  EXPECT_EQ(block->parsed_extent, ArenaExtent{});
}

TEST(ChangesBlock, ChangesTurnIntoBytesAndParseBack) {
  SharedArena arena;
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::List));
  std::vector<Change> changes = {
      make_change({3, 0}, 0, {list_insert(list, 0, 4)}),
      make_change({3, 4}, 9, {list_insert(list, 4, 2, 4), list_delete(list, 6, 0, 1)},
                  Frontiers(ID{3, 3}), 200),
  };
  SharedBlock block = block_of(changes);
  ChangesBlockBytes bytes = ChangesBlock::to_bytes(block, arena);
  EXPECT_TRUE(block->content.is_bytes_only());
  EXPECT_EQ(*bytes.bytes(), encode_block(changes, arena));
  EXPECT_FALSE(block->flushed);  // to_bytes leaves the flag to the caller

  auto loaded = ChangesBlock::from_bytes(bytes.bytes());
  ASSERT_THAT(loaded, IsOk());
  SharedBlock stored = SharedBlock::make(std::move(loaded).value());
  EXPECT_EQ(stored->counter_range, (CounterSpan{0, 7}));
  EXPECT_EQ(stored->lamport_range, (std::pair<Lamport, Lamport>{0, 12}));
  const std::vector<AppDagNode> header_nodes = stored->iter_dag_nodes();
  ASSERT_THAT(ChangesBlock::ensure_changes(stored, arena), IsOk());
  ASSERT_TRUE(stored->is_parsed());
  EXPECT_TRUE(std::holds_alternative<ChangesBlockContent::Both>(stored->content.variant));
  EXPECT_EQ(stored->parsed_extent, arena.extent());
  EXPECT_EQ(stored->iter_dag_nodes(), header_nodes);
  ASSERT_EQ(stored->changes().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(debug_string(stored->changes()[i]), debug_string(changes[i]));
  }
  EXPECT_EQ(ChangesBlock::to_bytes(stored, arena).bytes(), bytes.bytes());
}

TEST(ChangesBlock, ParseFailuresLeaveTheBlockAsItWas) {
  SharedArena arena;
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::List));
  Bytes good =
      encode_block(std::vector<Change>{make_change({3, 0}, 0, {list_insert(list, 0, 4)})}, arena);
  EncodedBlock doc = EncodedBlock::decode(good).value();
  doc.ops = {};
  auto loaded = ChangesBlock::from_bytes(std::make_shared<const Bytes>(doc.encode()));
  ASSERT_THAT(loaded, IsOk());
  SharedBlock block = SharedBlock::make(std::move(loaded).value());
  SharedBlock held = block;
  EXPECT_FALSE(ChangesBlock::ensure_changes(block, arena).ok());
  EXPECT_TRUE(block.ptr_eq(held));
  EXPECT_TRUE(block->content.is_bytes_only());
  ChangesBlock copy = *block;
  EXPECT_FALSE(copy.content.changes_mut(arena).ok());
  EXPECT_TRUE(copy.content.is_bytes_only());
}

TEST(ChangesBlock, DebugFormNamesFieldsAndContent) {
  SharedBlock block = block_of({make_change({1, 0}, 0, {list_insert(kList, 0, 2)})});
  std::string text = debug_string(*block);
  EXPECT_THAT(text, ::testing::StartsWith(
                        "ChangesBlock { peer: 1, counter_range: (0, 2), "
                        "lamport_range: (0, 2), estimated_size: 0, "
                        "flushed: false, content: ChangesBlockContent::Changes([Change {"));
  EXPECT_THAT(text, ::testing::EndsWith(
                        "]), parsed_extent: ArenaExtent { containers: 0, str_bytes: 0 } }"));
}

}  // namespace changes_block_test_local
}  // namespace
}  // namespace quom
