// Random runs of changes over every op kind through the writer and back at every decoding depth,
// and cut or bit-flipped blocks that every reader must refuse or read without stopping.
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/tests/block_test_changes.h"

namespace quom {
namespace {
namespace block_roundtrip_test_local {

using ::quom::block_testing::ChangeRun;
using ::quom::block_testing::random_run;
using ::quom::testing::IsOk;

TEST(BlockRoundTrip, EveryDepthGivesBackTheChanges) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ChangeRun run = random_run(rng, 1 + seed % 9);
    const std::vector<Change>& changes = run.changes();
    const Change& first = changes.front();
    const Change& last = changes.back();
    Bytes bytes = encode_block(changes, run.arena());

    auto range = decode_block_range(bytes);
    ASSERT_THAT(range, IsOk());
    EXPECT_EQ(range->counter,
              (CounterSpan{first.id.counter, static_cast<Counter>(last.ctr_end())}));
    EXPECT_EQ(range->lamport_start, first.lamport);
    EXPECT_EQ(range->lamport_end, last.lamport + last.atom_len());

    auto header = decode_header(bytes);
    ASSERT_THAT(header, IsOk());
    ASSERT_EQ(header->n_changes, changes.size());
    EXPECT_EQ(header->peer, run.peer());
    EXPECT_EQ(header->peers.front(), run.peer());
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(header->counters[i], changes[i].id.counter);
      EXPECT_EQ(header->lamports[i], changes[i].lamport);
      EXPECT_EQ(header->deps[i], changes[i].deps);
    }
    EXPECT_EQ(header->counters.back(), last.ctr_end());

    auto with_cids = decode_cids(bytes, nullptr);
    ASSERT_THAT(with_cids, IsOk());
    for (const Change& c : changes) {
      for (const Op& op : c.ops) {
        auto id = run.arena().idx_to_id(op.container);
        const auto& cids = *(*with_cids)->cids.get();
        EXPECT_NE(std::find(cids.begin(), cids.end(), *id), cids.end());
      }
    }

    // Parsed into the writer's own arena the container indexes agree, so the changes print alike.
    ChangesBlockBytes block(std::make_shared<const Bytes>(bytes));
    auto parsed = block.parse(run.arena());
    ASSERT_THAT(parsed, IsOk());
    ASSERT_EQ(parsed->size(), changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE(i);
      Change got = (*parsed)[i];
      EXPECT_EQ(got.deps, changes[i].deps);
      got.deps = changes[i].deps;  // the order of several dependencies is the writer's
      EXPECT_EQ(debug_string(got), debug_string(changes[i]));
    }
    // And the parsed changes write the same bytes again.
    EXPECT_EQ(to_hex(encode_block(*parsed, run.arena())), to_hex(bytes));
  }
}

// Runs every reader over `bytes`; none may stop the process. What a full parse accepts must be
// writable again.
void read_at_every_depth(BytesView bytes) {
  (void)decode_block_range(bytes);
  (void)decode_header(bytes);
  (void)decode_cids(bytes, nullptr);
  SharedArena arena;
  ChangesBlockBytes block(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  auto parsed = block.parse(arena);
  if (parsed.ok() && !parsed->empty()) {
    (void)encode_block(*parsed, arena);
    for (const Change& c : *parsed) (void)debug_string(c);
  }
}

TEST(BlockRoundTrip, DamagedBlocksNeverStopTheProcess) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 7919);
    ChangeRun run = random_run(rng, 1 + seed % 4);
    const Bytes bytes = encode_block(run.changes(), run.arena());
    for (size_t n = 0; n < bytes.size(); ++n) {
      read_at_every_depth(BytesView(bytes).first(n));
    }
    for (int flip = 0; flip < 300; ++flip) {
      Bytes damaged = bytes;
      for (uint32_t k = 1 + rng() % 2; k > 0; --k) {
        damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      read_at_every_depth(damaged);
    }
  }
}

}  // namespace block_roundtrip_test_local
}  // namespace
}  // namespace quom
