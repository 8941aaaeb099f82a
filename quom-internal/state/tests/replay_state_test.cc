// A history recorded in an op log, replayed causally into list and map states one op at a time,
// as the diff calculators will feed them; and those states stored and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/map_state.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace replay_state_test_local {

using ::quom::testing::IsOk;

constexpr PeerID kListPeer = 1;
constexpr PeerID kMapPeers[] = {2, 3, 4};

struct MapSetRecord {
  std::string key;
  int64_t value;
  Lamport lamport;
  PeerID peer;
};

struct ReplayStateTest : ::testing::Test {
  ReplayStateTest() { doc->arena = arena; }

  Change change(ID id, Lamport lamport, std::optional<ID> dep, Op op) {
    Change c;
    c.id = id;
    c.lamport = lamport;
    c.deps = dep ? Frontiers(*dep) : Frontiers();
    c.ops.push(std::move(op));
    return c;
  }

  // One peer's random editing of the list, one character per element; returns the text.
  std::string record_list_history(int steps) {
    std::mt19937 rng(5);
    std::string text;
    for (Counter c = 0; c < steps; ++c) {
      const std::optional<ID> dep = c == 0 ? std::nullopt : std::optional<ID>(ID{kListPeer, c - 1});
      Op op{c, list_idx, MapSet{}};
      if (text.empty() || rng() % 3 != 0) {
        const size_t pos = rng() % (text.size() + 1);
        const char ch = static_cast<char>('a' + rng() % 26);
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), ch);
        op.content =
            InnerListOp::Insert{ValueSlice::from_values(QuomList{std::string(1, ch)}), pos};
      } else {
        const size_t pos = rng() % text.size();
        text.erase(pos, 1);
        op.content = DeleteSpanWithId{ID{kListPeer, 0}, DeleteSpan{static_cast<int64_t>(pos), 1}};
      }
      oplog.insert_new_change(change(ID{kListPeer, c}, static_cast<Lamport>(c), dep, op), false);
    }
    return text;
  }

  // Three peers setting five keys concurrently, their Lamports colliding.
  std::vector<MapSetRecord> record_map_history(int changes_per_peer) {
    std::mt19937 rng(9);
    std::vector<MapSetRecord> sets;
    for (PeerID peer : kMapPeers) {
      for (Counter c = 0; c < changes_per_peer; ++c) {
        const std::optional<ID> dep = c == 0 ? std::nullopt : std::optional<ID>(ID{peer, c - 1});
        MapSetRecord set{"k" + std::to_string(rng() % 5), static_cast<int64_t>(peer * 1000 + c),
                         static_cast<Lamport>(c), peer};
        oplog.insert_new_change(
            change(ID{peer, c}, set.lamport, dep,
                   Op{c, map_idx, MapSet{InternalString(set.key), QuomValue(set.value)}}),
            false);
        sets.push_back(set);
      }
    }
    return sets;
  }

  // Every op of the history from the empty version, in causal replay order, with the Lamport
  // timestamp and peer of its first atom.
  struct ReplayedOp {
    Op op;
    Lamport lamport;
    PeerID peer;
  };
  std::vector<ReplayedOp> replay() {
    std::vector<ReplayedOp> out;
    state_test::for_each_replayed_op(oplog, [&](const Change& c, const Op& op, Lamport lamport) {
      out.push_back({op, lamport, c.id.peer});
    });
    return out;
  }

  // The list state of the replayed ops, one diff per op, and the map diffs in replay order.
  ListState replay_list(const std::vector<ReplayedOp>& ops, std::vector<MapDelta>* map_diffs) {
    ListState list(list_idx);
    for (const ReplayedOp& r : ops) {
      if (const MapSet* set = r.op.content.as_map()) {
        MapDelta d;
        d.updated.emplace(set->key, MapValue{set->value, r.lamport, r.peer});
        map_diffs->push_back(std::move(d));
        continue;
      }
      const InnerListOp& list_op = *r.op.content.as_list();
      ListRawDelta d;
      if (const auto* ins = list_op.get_if<InnerListOp::Insert>()) {
        if (ins->pos > 0) d.push(ListRawDelta::Item::Retain{ins->pos});
        d.push(ListRawDelta::Item::Insert{
            SliceWithId{ins->slice, std::nullopt, IdFull{r.peer, r.lamport, r.op.counter}}});
      } else {
        const DeleteSpan& span = list_op.get_if<DeleteSpanWithId>()->span;
        const auto pos = static_cast<size_t>(span.first_deleted_pos());
        if (pos > 0) d.push(ListRawDelta::Item::Retain{pos});
        d.push(ListRawDelta::Item::Delete{span.len()});
      }
      EXPECT_THAT(list.validate_diff(d), IsOk());
      list.apply_diff_and_convert(std::move(d), ApplyContext{doc, DiffMode::kLinear});
    }
    return list;
  }

  MapState replay_map(std::vector<MapDelta> diffs) {
    MapState map(map_idx);
    for (MapDelta& d : diffs) {
      EXPECT_THAT(map.apply_diff(std::move(d), ApplyContext{doc, DiffMode::kImport}), IsOk());
    }
    return map;
  }

  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  ContainerIdx list_idx =
      arena.register_container(ContainerID::new_root("text", ContainerType::List));
  ContainerIdx map_idx = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
};

TEST_F(ReplayStateTest, OneOpDiffsRebuildTheListAndTheLastWriterOfEachKey) {
  const std::string text = record_list_history(2000);
  const std::vector<MapSetRecord> sets = record_map_history(60);
  const std::vector<ReplayedOp> ops = replay();
  // The store may fold consecutive list edits into one op; every atom is replayed once.
  size_t atoms = 0;
  for (const ReplayedOp& r : ops) atoms += r.op.atom_len();
  ASSERT_EQ(atoms, 2000u + sets.size());

  std::vector<MapDelta> map_diffs;
  ListState list = replay_list(ops, &map_diffs);
  QuomList chars;
  for (char ch : text) chars.push_back(std::string(1, ch));
  EXPECT_EQ(list.get_value(), QuomValue(chars));

  std::map<std::string, const MapSetRecord*> winners;
  for (const MapSetRecord& s : sets) {
    const MapSetRecord*& w = winners[s.key];
    if (w == nullptr || IdLp{s.peer, s.lamport} > IdLp{w->peer, w->lamport}) w = &s;
  }
  QuomMap expected;
  for (const auto& [key, w] : winners) expected.emplace(key, w->value);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    std::vector<MapDelta> order = map_diffs;
    if (reversed) std::reverse(order.begin(), order.end());
    EXPECT_EQ(replay_map(std::move(order)).get_value(), QuomValue(expected));
  }
}

// The replayed states as stored entries: written to a store, exported, imported into a fresh store
// and read back.
TEST_F(ReplayStateTest, ReplayedStatesSurviveAStoreExportAndImport) {
  record_list_history(500);
  record_map_history(30);
  std::vector<MapDelta> map_diffs;
  ListState list = replay_list(replay(), &map_diffs);
  MapState map = replay_map(std::move(map_diffs));
  // A tombstone and child containers, which the history above lacks.
  const ContainerID map_child = ContainerID::new_normal(ID{2, 0}, ContainerType::List);
  const ContainerID list_child = ContainerID::new_normal(ID{1, 3}, ContainerType::Map);
  map.insert(InternalString("gone"), MapValue{std::nullopt, 40, 3});
  map.insert(InternalString("child"), MapValue{QuomValue(map_child), 41, 2});
  list.insert(list.len() / 2, QuomValue(list_child), IdFull{1, 600, 600});

  const QuomValue list_value = list.get_value();
  const QuomValue map_value = map.get_value();
  const std::string list_diff = debug_string(list.to_diff(doc));
  const std::string map_diff = debug_string(map.to_diff(doc));
  const std::optional<Index> list_child_index = list.get_child_index(list_child);
  const std::optional<Index> map_child_index = map.get_child_index(map_child);

  const ContainerID list_id = *arena.idx_to_id(list_idx);
  const ContainerID map_id = *arena.idx_to_id(map_idx);
  ContainerWrapper list_entry =
      ContainerWrapper::from_state(State(std::make_unique<ListState>(std::move(list))), arena);
  ContainerWrapper map_entry =
      ContainerWrapper::from_state(State(std::make_unique<MapState>(std::move(map))), arena);
  const Bytes list_bytes = list_entry.encode();
  const Bytes map_bytes = map_entry.encode();

  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_THAT(kv.insert(list_id.to_bytes(), kv::SharedBytes(list_bytes)), IsOk());
  ASSERT_THAT(kv.insert(map_id.to_bytes(), kv::SharedBytes(map_bytes)), IsOk());
  KvWrapper fresh = KvWrapper::new_mem();
  ASSERT_TRUE(fresh.import(kv.export_all()).ok());

  const StateDecodeContext ctx{arena, config, 1};
  auto read = [&](const ContainerID& id, ContainerIdx idx) {
    std::optional<kv::SharedBytes> stored = fresh.get(id.to_bytes());
    EXPECT_TRUE(stored.has_value());
    auto w = ContainerWrapper::try_new_from_bytes(stored.value_or(kv::SharedBytes()));
    EXPECT_THAT(w, IsOk());
    EXPECT_THAT(w->decode_state(idx, ctx), IsOk());
    return std::move(w).value();
  };
  ContainerWrapper list_back = read(list_id, list_idx);
  ContainerWrapper map_back = read(map_id, map_idx);
  const ListState& l = *list_back.state()->as<ListState>();
  const MapState& m = *map_back.state()->as<MapState>();
  EXPECT_EQ(l.get_value(), list_value);
  EXPECT_EQ(m.get_value(), map_value);
  EXPECT_EQ(debug_string(l.to_diff(doc)), list_diff);
  EXPECT_EQ(debug_string(m.to_diff(doc)), map_diff);
  EXPECT_EQ(l.get_child_index(list_child), list_child_index);
  EXPECT_EQ(m.get_child_index(map_child), map_child_index);
  EXPECT_EQ(m.entries().get("gone")->value, std::nullopt);
  EXPECT_EQ(list_back.encode(), list_bytes);
  EXPECT_EQ(map_back.encode(), map_bytes);
}

}  // namespace replay_state_test_local
}  // namespace
}  // namespace quom
