// Run-merging of causal-graph nodes, the change-index searches, and nodes from a block header.
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/change_index_search.h"

namespace quom {
namespace {
namespace block_nodes_test_local {

using ::quom::testing::IsOk;

BlockChangeSummary summary(Counter counter, int32_t len, Lamport lamport, Frontiers deps = {},
                           int64_t timestamp = 0,
                           std::optional<std::string> message = std::nullopt) {
  BlockChangeSummary s;
  s.counter = counter;
  s.len = len;
  s.lamport = lamport;
  s.deps = std::move(deps);
  s.timestamp = timestamp;
  s.message = std::move(message);
  return s;
}

AppDagNode make_dag_node(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, uint64_t len) {
  AppDagNodeInner inner;
  inner.peer = peer;
  inner.cnt = cnt;
  inner.lamport = lamport;
  inner.deps = std::move(deps);
  inner.len = len;
  return AppDagNode::make(std::move(inner));
}

TEST(AppDagNode, PushMergesOnlyContinuingRuns) {
  struct Case {
    const char* name;
    PeerID peer;
    Counter cnt;
    Lamport lamport;
    Frontiers deps;
    bool last_has_succ;
    bool merges;
  };
  const std::vector<Case> cases = {
      {"continues the run", 7, 5, 15, Frontiers(ID{7, 4}), false, true},
      {"last has a successor", 7, 5, 15, Frontiers(ID{7, 4}), true, false},
      {"other peer", 8, 5, 15, Frontiers(ID{7, 4}), false, false},
      {"counter gap", 7, 6, 15, Frontiers(ID{7, 5}), false, false},
      {"lamport gap", 7, 5, 16, Frontiers(ID{7, 4}), false, false},
      {"depends on an earlier atom", 7, 5, 15, Frontiers(ID{7, 3}), false, false},
      {"two dependencies", 7, 5, 15, Frontiers(std::vector<ID>{{7, 4}, {9, 0}}), false, false},
      {"no dependency", 7, 5, 15, Frontiers(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AppDagNode> nodes;
    push_rle_element(nodes, make_dag_node(7, 0, 10, Frontiers(), 5));
    nodes.back().mut().has_succ = c.last_has_succ;
    AppDagNode next = make_dag_node(c.peer, c.cnt, c.lamport, c.deps, 3);
    next.mut().has_succ = true;
    push_rle_element(nodes, next);
    ASSERT_EQ(nodes.size(), c.merges ? 1u : 2u);
    if (c.merges) {
      EXPECT_EQ(nodes[0]->len, 8u);
      EXPECT_TRUE(nodes[0]->has_succ);
    }
  }
}

TEST(ChangeIndexSearch, ByCounterAndByLamport) {
  // Changes at counters 0..5 and 5..8.
  auto counters = [](size_t i) {
    return i == 0 ? std::pair<int64_t, int64_t>{0, 5} : std::pair<int64_t, int64_t>{5, 8};
  };
  struct CounterCase {
    int64_t counter;
    ChangeIndexSearch expected;
  };
  for (const CounterCase& c : std::vector<CounterCase>{
           {5, {true, 1}}, {8, {false, 2}}, {-1, {false, 0}}, {0, {true, 0}}, {7, {true, 1}}}) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(search_change_index(2, c.counter, counters), c.expected);
  }
  EXPECT_EQ(search_change_index(0, 3, counters), (ChangeIndexSearch{false, 0}));

  // Changes at Lamports 10 (length 5) and 20 (length 3).
  auto lamports = [](size_t i) {
    return i == 0 ? std::pair<int64_t, int64_t>{10, 15} : std::pair<int64_t, int64_t>{20, 23};
  };
  struct LamportCase {
    int64_t lamport;
    std::optional<size_t> expected;
  };
  for (const LamportCase& c :
       std::vector<LamportCase>{{9, std::nullopt}, {12, 0}, {17, 0}, {22, 1}, {100, 1}}) {
    SCOPED_TRACE(c.lamport);
    EXPECT_EQ(search_change_index_lte(2, c.lamport, lamports), c.expected);
  }
}

TEST(AppDagNode, NodesOfAHeaderMergeContinuingChanges) {
  // Three changes of peer 1: the second continues the first, the third also depends on peer 2.
  ValueRegister<PeerID> peers;
  peers.register_value(1);
  std::vector<BlockChangeSummary> changes = {
      summary(0, 4, 0),
      summary(4, 2, 4, Frontiers(ID{1, 3})),
      summary(6, 1, 9, Frontiers(std::vector<ID>{{1, 5}, {2, 8}})),
  };
  EncodedChangesMeta meta = encode_changes_header_and_meta(changes, peers);
  Bytes bytes =
      EncodedBlock{{0, 7, 0, 10, 3}, meta.header, meta.change_meta, {}, {}, {}, {}, {}, {}}
          .encode();
  auto h = decode_header(bytes);
  ASSERT_THAT(h, IsOk());
  auto nodes = dag_nodes_of_header(*h);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->cnt, 0);
  EXPECT_EQ(nodes[0]->len, 6u);
  EXPECT_EQ(nodes[0]->lamport, 0u);
  EXPECT_TRUE(nodes[0]->deps.empty());
  EXPECT_EQ(nodes[1]->cnt, 6);
  EXPECT_EQ(nodes[1]->lamport, 9u);
  EXPECT_EQ(nodes[1]->deps, Frontiers(std::vector<ID>{{1, 5}, {2, 8}}));
}

}  // namespace block_nodes_test_local
}  // namespace
}  // namespace quom
