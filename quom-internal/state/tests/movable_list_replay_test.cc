// A movable list's history recorded in an op log and replayed causally into a state as local ops:
// every element ends where, and with the value, the op log's history cache says; stored midway
// and reloaded, the state takes the rest of the history as the original does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace movable_list_replay_test_local {

using ::quom::testing::IsOk;

constexpr PeerID kPeer = 1;

struct MovableListReplayTest : ::testing::Test {
  MovableListReplayTest() { doc->arena = arena; }

  // One peer's random inserts, deletes, moves and sets, one atom per change; returns the values
  // in order. With a single peer no item ever dies, so op positions are the visible ones.
  QuomList record_history(int steps) {
    std::mt19937 rng(17);
    std::vector<std::pair<IdLp, QuomValue>> model;
    for (Counter c = 0; c < steps; ++c) {
      const auto lamport = static_cast<Lamport>(c);
      Op op{c, list_idx, MapSet{}};
      const uint32_t kind = model.size() < 3 ? 0 : rng() % 4;
      if (kind == 0) {
        const size_t pos = rng() % (model.size() + 1);
        const QuomValue v = static_cast<int64_t>(c);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), {IdLp{kPeer, lamport}, v});
        op.content = InnerListOp::Insert{ValueSlice::from_values(QuomList{v}), pos};
      } else if (kind == 1) {
        const size_t pos = rng() % model.size();
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
        op.content = DeleteSpanWithId{ID{kPeer, c}, DeleteSpan{static_cast<int64_t>(pos), 1}};
      } else if (kind == 2) {
        const size_t from = rng() % model.size();
        const size_t to = rng() % model.size();
        auto moved = model[from];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), moved);
        op.content =
            InnerListOp::Move{static_cast<uint32_t>(from), moved.first, static_cast<uint32_t>(to)};
      } else {
        const size_t at = rng() % model.size();
        model[at].second = QuomValue("set " + std::to_string(c));
        op.content = InnerListOp::Set{model[at].first, model[at].second};
      }
      Change change;
      change.id = ID{kPeer, c};
      change.lamport = lamport;
      change.deps = c == 0 ? Frontiers() : Frontiers(ID{kPeer, c - 1});
      change.ops.push(std::move(op));
      oplog.insert_new_change(std::move(change), false);
    }
    QuomList out;
    for (const auto& [id, v] : model) out.push_back(v);
    return out;
  }

  // The local op a replayed op of this history was.
  static RawListOp raw_content(const InnerListOp& op) {
    if (const auto* ins = op.get_if<InnerListOp::Insert>()) {
      const std::span<const QuomValue> vs = ins->slice.values();
      return RawListOp::Insert{QuomList(vs.begin(), vs.end()), ins->pos};
    }
    if (const auto* del = op.get_if<DeleteSpanWithId>()) return *del;
    if (const auto* move = op.get_if<InnerListOp::Move>()) return *move;
    return *op.get_if<InnerListOp::Set>();
  }

  // Applies the history's ops with counters in [from, to) to `list` as local ops; returns how many
  // atoms that was.
  size_t replay(MovableListState& list, Counter from, Counter to) {
    size_t atoms = 0;
    state_test::for_each_replayed_op(oplog, [&](const Change& c, const Op& op, Lamport lamport) {
      if (op.counter < from || op.counter >= to) return;
      atoms += op.atom_len();
      const RawOp raw{ID{c.id.peer, op.counter}, lamport, list_idx,
                      RawOpContent(raw_content(*op.content.as_list()))};
      EXPECT_THAT(list.apply_local_op(raw, op), IsOk());
    });
    return atoms;
  }

  Bytes entry_of(MovableListState list) {
    return ContainerWrapper::from_state(State(std::make_unique<MovableListState>(std::move(list))),
                                        arena)
        .encode();
  }

  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  ContainerIdx list_idx =
      arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
};

TEST_F(MovableListReplayTest, ReplayedLocalOpsEndWhereTheHistorySays) {
  const QuomList want = record_history(5000);
  MovableListState list(list_idx);
  ASSERT_EQ(replay(list, 0, 5000), 5000u);
  list.check_invariants();
  EXPECT_EQ(list.get_value(), QuomValue(want));
  EXPECT_EQ(list.include_dead_len(), want.size());

  auto cache = oplog.history_cache().lock();
  const bool created = cache->ensure_checkout();
  cache->init_cache_by_visit_all_change_slow(created, false);
  const MovableListHistoryCache& history = cache->checkout()->movable_list;
  const VersionVector vv = oplog.dag().vv();
  ASSERT_EQ(list.inner().elements().size(), want.size());
  for (const auto& [id, elem] : list.inner().elements()) {
    SCOPED_TRACE(debug_string(id));
    const std::optional<IdFull> pos =
        history.last_pos(id.to_idlp(), vv, kNoLamportBound, cache->changes());
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(elem.pos, pos->idlp());
    const std::optional<MovableListValueAt> value =
        history.last_value(id.to_idlp(), vv, kNoLamportBound, cache->changes());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(elem.value, value->value);
    EXPECT_EQ(elem.value_id, value->set_by);
  }
}

// Stored through the key-value store under its id and decoded from a fresh import, the state
// answers as the original and takes the rest of the history to the same state.
TEST_F(MovableListReplayTest, StoredMidwayTheReloadedStateTakesTheRestOfTheHistory) {
  const QuomList want = record_history(6000);
  MovableListState original(list_idx);
  ASSERT_EQ(replay(original, 0, 5000), 5000u);

  const ContainerID id = *arena.idx_to_id(list_idx);
  const Bytes stored = entry_of(original);
  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_THAT(kv.insert(id.to_bytes(), kv::SharedBytes(stored)), IsOk());
  KvWrapper fresh = KvWrapper::new_mem();
  ASSERT_TRUE(fresh.import(kv.export_all()).ok());
  std::optional<kv::SharedBytes> back = fresh.get(id.to_bytes());
  ASSERT_TRUE(back.has_value());
  auto w = ContainerWrapper::try_new_from_bytes(*back);
  ASSERT_THAT(w, IsOk());
  ASSERT_THAT(w->decode_state(list_idx, StateDecodeContext{arena, config, kPeer}), IsOk());
  MovableListState& reloaded = *w->state()->as<MovableListState>();
  EXPECT_EQ(reloaded.get_value(), original.get_value());
  EXPECT_EQ(debug_string(reloaded.to_diff(doc)), debug_string(original.to_diff(doc)));
  EXPECT_EQ(w->encode(), stored);

  ASSERT_EQ(replay(original, 5000, 6000), 1000u);
  ASSERT_EQ(replay(reloaded, 5000, 6000), 1000u);
  original.check_invariants();
  reloaded.check_invariants();
  EXPECT_EQ(original.get_value(), QuomValue(want));
  EXPECT_EQ(reloaded.get_value(), QuomValue(want));
  EXPECT_EQ(reloaded.include_dead_len(), original.include_dead_len());
  ASSERT_EQ(reloaded.inner().elements().size(), original.inner().elements().size());
  for (const auto& [elem_id, elem] : original.inner().elements()) {
    const auto* other = reloaded.inner().element(elem_id);
    ASSERT_NE(other, nullptr) << elem_id.peer() << "@" << elem_id.lamport();
    EXPECT_EQ(other->pos, elem.pos);
    EXPECT_EQ(other->value, elem.value);
    EXPECT_EQ(other->value_id, elem.value_id);
  }
  const Bytes reloaded_entry = w->encode();
  EXPECT_EQ(reloaded_entry, entry_of(std::move(original)));
}

}  // namespace movable_list_replay_test_local
}  // namespace
}  // namespace quom
