// The change store's range loading, span iteration, causal-graph lookups and Lamport search.
#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/tests/change_store_fixture.h"

namespace quom {
namespace {
namespace change_store_queries_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::make_change;

class ChangeStoreQueries : public testing::ChangeStoreFixture {
 protected:
  // Stores blocks of peer 1 from `starts` (block i covers [starts[i], starts[i + 1]), one change
  // per block, Lamport = 10 × counter); the last entry is the end.
  void put_blocks(const std::vector<Counter>& starts) {
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      Counter s = starts[i];
      Frontiers deps = s == 0 ? Frontiers() : Frontiers(ID{1, s - 1});
      put_block({make_change({1, s}, static_cast<Lamport>(10 * s), map_sets(s, starts[i + 1] - s),
                             deps)});
    }
  }

  std::vector<Counter> keys_in_memory() const {
    std::vector<Counter> keys;
    for (const auto& [key, block] : snapshot()) keys.push_back(key.counter);
    return keys;
  }
};

TEST_F(ChangeStoreQueries, IterBlocksInnerCoversASpan) {
  // Block 0..5 with changes 0..3 and 3..5; block 5..9 with changes 5..7 and 7..9.
  put_block({make_change({1, 0}, 0, map_sets(0, 3)),
             make_change({1, 3}, 3, map_sets(3, 2), Frontiers(ID{1, 2}), 200)});
  put_block({make_change({1, 5}, 5, map_sets(5, 2), Frontiers(ID{1, 4})),
             make_change({1, 7}, 7, map_sets(7, 2), Frontiers(ID{1, 6}), 200)});
  struct Range {
    Counter block;
    size_t from, to;
  };
  struct Case {
    std::string_view name;
    Counter start, end;
    std::vector<Range> want;
  };
  const Case kCases[] = {
      {"empty span", 4, 4, {}},
      {"across both blocks", 4, 7, {{0, 1, 2}, {5, 0, 1}}},
      {"the second block exactly", 5, 9, {{5, 0, 2}}},
      {"the first change", 0, 1, {{0, 0, 1}}},
      {"everything", 0, 100, {{0, 0, 2}, {5, 0, 2}}},
      {"past the end", 9, 20, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto ranges = store_.iter_blocks_inner(IdSpan{1, {c.start, c.end}}, true);
    ASSERT_THAT(ranges, IsOk());
    ASSERT_EQ(ranges->size(), c.want.size());
    for (size_t i = 0; i < ranges->size(); ++i) {
      EXPECT_EQ((*ranges)[i].block->counter_range.start, c.want[i].block);
      EXPECT_EQ((*ranges)[i].from, c.want[i].from);
      EXPECT_EQ((*ranges)[i].to, c.want[i].to);
    }
  }
  auto ranges = store_.iter_blocks_inner(IdSpan{1, {4, 7}}, false);
  ASSERT_THAT(ranges, IsOk());
  std::vector<Counter> ids;
  for (const BlockChangeRef& ref : ChangeStore::iter_changes(*ranges))
    ids.push_back(ref->id.counter);
  EXPECT_EQ(ids, (std::vector<Counter>{3, 5}));
  EXPECT_DEATH((void)store_.iter_blocks_inner(IdSpan{1, {7, 4}}, false),
               "assertion failed: id_span.counter.start < id_span.counter.end");
}

TEST_F(ChangeStoreQueries, StrictReadsStopAtABrokenBlock) {
  put_blocks({0, 5});
  put_raw({1, 5}, unparsable_block({make_change({1, 5}, 50, map_sets(5, 5), Frontiers(ID{1, 4}))}));
  put_raw({1, 10}, Bytes{0x01});
  put_blocks({15, 20});

  auto lenient = store_.iter_blocks_inner(IdSpan{1, {0, 20}}, false);
  ASSERT_THAT(lenient, IsOk());
  ASSERT_EQ(lenient->size(), 2u);
  EXPECT_EQ((*lenient)[1].block->counter_range.start, 15);

  const std::string first = corrupt_message();
  EXPECT_THAT(first, ::testing::StartsWith("cannot parse change block 10@1: "));
  EXPECT_THAT(store_.iter_blocks_inner(IdSpan{1, {0, 20}}, true),
              IsErr(QuomError(QuomError::DecodeError{first})));
  EXPECT_THAT(store_.load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(), true),
              IsErr(QuomError(QuomError::DecodeError{first})));
}

TEST_F(ChangeStoreQueries, LoadBlocksInRangeAlsoLoadsTheBlockReachingIn) {
  struct Case {
    std::string_view name;
    IdBound start, end;
    std::vector<Counter> loaded;
  };
  const Case kCases[] = {
      {"excluded start moves past the block key",
       IdBound::excluded({1, 5}),
       IdBound::unbounded(),
       {5, 10}},
      {"included start at a block key", IdBound::included({1, 5}), IdBound::unbounded(), {5, 10}},
      {"start inside a block", IdBound::included({1, 7}), IdBound::excluded({1, 10}), {5}},
      {"a single id", IdBound::included({1, 12}), IdBound::included({1, 12}), {10}},
      {"everything", IdBound::unbounded(), IdBound::unbounded(), {0, 5, 10}},
      {"another peer", IdBound::included({2, 0}), IdBound::unbounded(), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    store_ = ChangeStore::new_mem(arena_, interval_);
    put_blocks({0, 5, 10, 15});
    ASSERT_THAT(store_.load_blocks_in_range(c.start, c.end, true), IsOk());
    EXPECT_EQ(keys_in_memory(), c.loaded);
    for (const auto& [key, block] : snapshot()) EXPECT_TRUE(block->content.is_bytes_only());
  }
}

TEST_F(ChangeStoreQueries, VisitAllChangesClearsTheUnparsedMarkOnlyWhenAllParse) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "a broken block" : "all blocks parse");
    store_ = ChangeStore::new_mem(arena_, interval_);
    put_blocks({0, 5, 10});
    if (broken) put_raw({2, 0}, Bytes{0x01});
    store_.inner().lock()->may_have_unparsed_bodies = true;
    std::vector<Counter> seen;
    store_.visit_all_changes([&](const Change& c) { seen.push_back(c.id.counter); });
    EXPECT_EQ(seen, (std::vector<Counter>{0, 5}));
    EXPECT_EQ(store_.may_have_unparsed_bodies(), broken);
  }
}

TEST_F(ChangeStoreQueries, DagNodesComeFromTheHeaderWithoutParsing) {
  put_blocks({0, 5, 10});
  auto nodes = store_.get_dag_nodes_that_contains({1, 7});
  ASSERT_TRUE(nodes.has_value());
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0]->cnt, 5);
  EXPECT_EQ((*nodes)[0]->len, 5u);
  EXPECT_EQ((*nodes)[0]->lamport, 50u);
  EXPECT_TRUE(snapshot().at(ID{1, 5})->content.is_bytes_only());

  auto last = store_.get_last_dag_nodes_for_peer(1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)[0]->cnt, 5);
  EXPECT_FALSE(store_.get_dag_nodes_that_contains({1, 10}).has_value());
  EXPECT_FALSE(store_.get_dag_nodes_that_contains({2, 0}).has_value());
  EXPECT_FALSE(store_.get_last_dag_nodes_for_peer(2).has_value());
}

TEST_F(ChangeStoreQueries, TheCausalGraphLoadsItsNodesFromTheStore) {
  put_blocks({0, 5, 10});
  AppDag dag(store_.dag_node_source());
  ASSERT_THAT(dag.set_snapshot_version(VersionVector{{1, 10}}, Frontiers(ID{1, 9}), std::nullopt),
              IsOk());
  auto node = dag.try_get({1, 3});
  ASSERT_THAT(node, IsOk());
  ASSERT_TRUE(node->has_value());
  EXPECT_EQ((**node)->cnt, 0);
  EXPECT_EQ((**node)->len, 5u);
  auto lamport = dag.try_get_lamport({1, 8});
  ASSERT_THAT(lamport, IsOk());
  EXPECT_EQ(*lamport, std::optional<Lamport>(53));
}

TEST_F(ChangeStoreQueries, ChangeByLamportInEveryResidency) {
  // Block A 0..5 (changes at Lamport 5 and 10), B 5..9 (Lamport 20), C 9..12 (Lamport 40).
  auto fill = [&] {
    put_block({make_change({1, 0}, 5, map_sets(0, 3)),
               make_change({1, 3}, 10, map_sets(3, 2), Frontiers(ID{1, 2}), 200)});
    put_block({make_change({1, 5}, 20, map_sets(5, 4), Frontiers(ID{1, 4}))});
    put_block({make_change({1, 9}, 40, map_sets(9, 3), Frontiers(ID{1, 8}))});
  };
  struct Residency {
    std::string_view name;
    std::vector<Counter> in_memory;  // ids loaded before the search
  };
  const Residency kResidencies[] = {
      {"stored only", {}},
      {"all in memory", {0, 5, 9}},
      {"only the last block in memory", {9}},
      {"a hole between blocks in memory", {0, 9}},
  };
  struct Case {
    Lamport lamport;
    std::optional<std::pair<Counter, size_t>> want;  // block start, change index
  };
  const Case kCases[] = {{4, std::nullopt}, {5, {{0, 0}}},  {9, {{0, 0}}},
                         {11, {{0, 1}}},    {15, {{0, 1}}}, {20, {{5, 0}}},
                         {30, {{5, 0}}},    {42, {{9, 0}}}, {1000, {{9, 0}}}};
  for (const Residency& r : kResidencies) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(r.name) + ", Lamport " + std::to_string(c.lamport));
      store_ = ChangeStore::new_mem(arena_, interval_);
      fill();
      for (Counter id : r.in_memory) ASSERT_TRUE(store_.get_change({1, id}).has_value());
      std::optional<BlockChangeRef> got = store_.get_change_by_lamport_lte(1, c.lamport);
      ASSERT_EQ(got.has_value(), c.want.has_value());
      if (got) {
        EXPECT_EQ(got->block->counter_range.start, c.want->first);
        EXPECT_EQ(got->change_index, c.want->second);
      }
    }
  }
  EXPECT_FALSE(store_.get_change_by_lamport_lte(2, 100).has_value());
}

TEST_F(ChangeStoreQueries, ChangeByLamportAcrossWideLamportGaps) {
  // Lamport starts 0, 100000 and 200000: too far apart to step, so the window is halved.
  put_block({make_change({1, 0}, 0, map_sets(0, 5))});
  put_block({make_change({1, 5}, 100000, map_sets(5, 4), Frontiers(ID{1, 4}))});
  put_block({make_change({1, 9}, 200000, map_sets(9, 3), Frontiers(ID{1, 8}))});
  for (Counter id : {0, 5, 9}) ASSERT_TRUE(store_.get_change({1, id}).has_value());
  struct Case {
    Lamport lamport;
    Counter block;
  };
  for (const Case& c :
       {Case{3, 0}, Case{99999, 0}, Case{100002, 5}, Case{150000, 5}, Case{200001, 9}}) {
    SCOPED_TRACE(c.lamport);
    std::optional<BlockChangeRef> got = store_.get_change_by_lamport_lte(1, c.lamport);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->block->counter_range.start, c.block);
  }
}

TEST_F(ChangeStoreQueries, ChangeByLamportAfterAReload) {
  // Two blocks of peer 1, Lamport = counter + 100: changes [0, 510) and [510, 1020), then
  // [1020, 1025) and [1025, 1030).
  auto change = [&](Counter start, Counter end) {
    Frontiers deps = start == 0 ? Frontiers() : Frontiers(ID{1, start - 1});
    return make_change({1, start}, static_cast<Lamport>(start + 100), map_sets(start, end - start),
                       deps);
  };
  put_block({change(0, 510), change(510, 1020)});
  put_block({change(1020, 1025), change(1025, 1030)});
  for (Counter id : {0, 1020}) ASSERT_TRUE(store_.get_change({1, id}).has_value());
  *store_.external_vv().lock() = VersionVector{{1, 1030}};
  const Bytes all = store_.encode_all(VersionVector{{1, 1030}}, Frontiers(ID{1, 1029}));
  struct Residency {
    std::string_view name;
    std::vector<Counter> parsed;  // ids looked up in the reloaded store before the search
  };
  const Residency kResidencies[] = {{"reloaded", {}},
                                    {"reloaded, first block parsed", {0}},
                                    {"reloaded, both parsed", {0, 1020}}};
  struct Case {
    Lamport lamport;
    std::optional<Counter> want;  // the found change's counter
  };
  const Case kCases[] = {{1124, 1020}, {1119, 510},  {1125, 1025},      {100, 0},
                         {609, 0},     {5000, 1025}, {99, std::nullopt}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("Lamport " + std::to_string(c.lamport));
    std::optional<BlockChangeRef> got = store_.get_change_by_lamport_lte(1, c.lamport);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ((*got)->id.counter, *c.want);
    }
  }
  for (const Residency& r : kResidencies) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(r.name) + ", Lamport " + std::to_string(c.lamport));
      ChangeStore loaded = ChangeStore::new_mem(arena_, interval_);
      ASSERT_THAT(loaded.import_all(all), IsOk());
      for (Counter id : r.parsed) ASSERT_TRUE(loaded.get_change({1, id}).has_value());
      std::optional<BlockChangeRef> got = loaded.get_change_by_lamport_lte(1, c.lamport);
      ASSERT_EQ(got.has_value(), c.want.has_value());
      if (got) {
        EXPECT_EQ((*got)->id.counter, *c.want);
      }
    }
  }
}

TEST_F(ChangeStoreQueries, ChangeByLamportMatchesALinearScan) {
  // Random histories of three peers: changes of 1-40 ops with Lamport gaps from none to past the
  // search's stepping distance, grouped into blocks of 1-6 changes. Every lookup, on a random set
  // of blocks in memory and after a reload, must agree with a scan of the peer's changes.
  std::mt19937 rng(20261219);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store_ = ChangeStore::new_mem(arena_, interval_);
    struct Seen {
      Counter counter;
      Lamport lamport;
      Counter len;
    };
    std::map<PeerID, std::vector<Seen>> changes;
    std::vector<ID> block_ids;
    VersionVector vv;
    Frontiers heads;  // the three peers' histories are independent, so each ends in a head
    for (PeerID peer : {PeerID{1}, PeerID{2}, PeerID{7}}) {
      Counter counter = 0;
      Lamport lamport = below(50);
      const int n_blocks = 1 + static_cast<int>(below(12));
      for (int b = 0; b < n_blocks; ++b) {
        std::vector<Change> block;
        for (uint32_t i = 0, n = 1 + below(6); i < n; ++i) {
          const Counter len = 1 + static_cast<Counter>(below(40));
          Frontiers deps = counter == 0 ? Frontiers() : Frontiers(ID{peer, counter - 1});
          std::vector<Op> ops;
          for (Counter k = 0; k < len; ++k) ops.push_back(testing::map_set(map_, counter + k));
          block.push_back(make_change({peer, counter}, lamport, std::move(ops), deps));
          changes[peer].push_back({counter, lamport, len});
          counter += len;
          const uint32_t kind = below(8);
          lamport += len + (kind == 0 ? 40000 + below(100000) : kind < 4 ? below(100) : 0);
        }
        block_ids.push_back(block.front().id);
        put_block(block);
      }
      vv.set(peer, counter);
      heads.push(ID{peer, counter - 1});
    }
    *store_.external_vv().lock() = vv;
    const Bytes all = store_.encode_all(vv, heads);
    ChangeStore loaded = ChangeStore::new_mem(arena_, interval_);
    ASSERT_THAT(loaded.import_all(all), IsOk());
    for (ChangeStore* s : {&store_, &loaded}) {
      SCOPED_TRACE(s == &store_ ? "first store" : "reloaded");
      for (const ID& id : block_ids) {
        if (below(3) == 0) {
          ASSERT_TRUE(s->get_change(id).has_value());
        }
      }
      for (const auto& [peer, seen] : changes) {
        std::vector<Lamport> targets;
        for (const Seen& c : seen) {
          for (int64_t t : {int64_t{c.lamport} - 1, int64_t{c.lamport},
                            int64_t{c.lamport} + c.len - 1, int64_t{c.lamport} + c.len}) {
            if (t >= 0) targets.push_back(static_cast<Lamport>(t));
          }
        }
        targets.push_back(seen.back().lamport + 1000000);
        for (Lamport t : targets) {
          std::optional<Counter> want;
          for (const Seen& c : seen) {
            if (c.lamport <= t) want = c.counter;
          }
          std::optional<BlockChangeRef> got = s->get_change_by_lamport_lte(peer, t);
          ASSERT_EQ(got.has_value(), want.has_value()) << "peer " << peer << ", Lamport " << t;
          if (got) {
            ASSERT_EQ((*got)->id.counter, *want) << "peer " << peer << ", Lamport " << t;
          }
        }
      }
    }
  }
}

}  // namespace change_store_queries_test_local
}  // namespace
}  // namespace quom
