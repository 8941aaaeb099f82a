// A history recorded in an op log, replayed causally into list and map states one op at a time,
// as the diff calculators will feed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/map_state.h"

namespace quom {
namespace {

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
    auto r = oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(),
                                                      oplog.dag().vv(), oplog.dag().frontiers());
    EXPECT_THAT(r, IsOk());
    while (auto item = r.value().iter.next()) {
      EXPECT_THAT(*item, IsOk());
      const ChangeReplayItem& it = item->value();
      const Change& c = *it.change;
      for (const Op& op : c.ops) {
        if (op.counter < it.start || op.counter >= it.end) continue;
        out.push_back({op, c.lamport + static_cast<Lamport>(op.counter - c.id.counter), c.id.peer});
      }
    }
    return out;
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

  ListState list(list_idx);
  std::vector<MapDelta> map_diffs;
  for (const ReplayedOp& r : ops) {
    if (const MapSet* set = r.op.content.as_map()) {
      MapDelta d;
      d.updated.emplace(set->key, MapValue{set->value, r.lamport, r.peer});
      map_diffs.push_back(std::move(d));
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
    ASSERT_THAT(list.validate_diff(d), IsOk());
    list.apply_diff_and_convert(std::move(d), ApplyContext{doc, DiffMode::kLinear});
  }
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
    MapState map(map_idx);
    std::vector<MapDelta> order = map_diffs;
    if (reversed) std::reverse(order.begin(), order.end());
    for (MapDelta& d : order) {
      ASSERT_THAT(map.apply_diff(std::move(d), ApplyContext{doc, DiffMode::kImport}), IsOk());
    }
    EXPECT_EQ(map.get_value(), QuomValue(expected));
  }
}

}  // namespace
}  // namespace quom
