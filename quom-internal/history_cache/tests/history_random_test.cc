// Random histories: a cache fed change by change (and freed and rebuilt half way) answers like a
// cache built from the whole store at the end, and both answer like a plain model.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/history_cache/change_store_source.h"
#include "quom-internal/history_cache/container_history_cache.h"
#include "quom-internal/history_cache/tests/history_test_util.h"

namespace quom {
namespace {
namespace history_random_test_local {

using history_test::make_change;

const ContainerIdx kMaps[] = {ContainerIdx::from_index_and_type(0, ContainerType::Map),
                              ContainerIdx::from_index_and_type(1, ContainerType::Map)};
const ContainerIdx kList = ContainerIdx::from_index_and_type(2, ContainerType::MovableList);
const ContainerIdx kTree = ContainerIdx::from_index_and_type(3, ContainerType::Tree);
const char* const kKeys[] = {"a", "b", "c"};
constexpr PeerID kPeers[] = {1, 2, 3};

struct ModelSet {
  ContainerIdx map;
  std::string key;
  IdFull by;
  std::optional<QuomValue> value;
};
struct ModelElem {
  IdLp elem;
  ID insert;
  QuomValue value;
};
struct ModelListOp {
  IdLp elem;
  IdFull by;
  QuomValue value;  // sets only
};

// The newest by (lamport, peer) among `ops` for which `keep` holds.
template <class T, class Keep>
const T* newest(const std::vector<T>& ops, Keep keep) {
  const T* best = nullptr;
  for (const T& op : ops) {
    if (keep(op) && (best == nullptr || best->by.idlp() < op.by.idlp())) best = &op;
  }
  return best;
}

class RandomHistory {
 public:
  explicit RandomHistory(uint32_t seed) : rng_(seed) {}

  Change next_change() {
    PeerID peer = kPeers[pick(3)];
    Counter counter = next_counter_[peer];
    // Near the other peers' clocks, so that lamports of concurrent ops often tie.
    Lamport behind = std::min(max_lamport_, pick(8));
    Lamport lamport = std::max(next_lamport_[peer], max_lamport_ - behind) + pick(3);
    std::vector<Op> ops;
    size_t n = 1 + pick(4);
    Counter c = counter;
    for (size_t i = 0; i < n; ++i) {
      IdFull by{peer, lamport + static_cast<Lamport>(c - counter), c};
      ops.push_back(next_op(by));
      c = static_cast<Counter>(ops.back().ctr_end());
    }
    next_counter_[peer] = c;
    next_lamport_[peer] = lamport + static_cast<Lamport>(c - counter);
    max_lamport_ = std::max(max_lamport_, next_lamport_[peer]);
    return make_change(peer, counter, lamport, std::move(ops));
  }

  VersionVector random_vv() {
    VersionVector vv;
    for (PeerID peer : kPeers) {
      if (pick(5) == 0) continue;  // the peer absent
      vv.set(peer, static_cast<Counter>(pick(next_counter_[peer] + 1)));
    }
    return vv;
  }
  Lamport random_bound() {
    return pick(3) == 0 ? static_cast<Lamport>(pick(max_lamport_ + 1)) : kNoLamportBound;
  }

  std::vector<ModelSet> map_sets;
  std::vector<ModelElem> elems;
  std::vector<ModelListOp> moves, sets;
  std::map<IdLp, Counter> tree_ops;

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  Op next_op(const IdFull& by) {
    switch (elems.empty() ? pick(5) : pick(8)) {
      case 0:
      case 1:
      case 2: {
        ContainerIdx map = kMaps[pick(2)];
        std::string key = kKeys[pick(3)];
        std::optional<QuomValue> value;
        if (pick(4) != 0) value = QuomValue(static_cast<int64_t>(pick(100)));
        map_sets.push_back({map, key, by, value});
        return history_test::map_set(by.counter, map, key, value);
      }
      case 3: {
        std::vector<QuomValue> values;
        for (uint32_t i = 0, n = 1 + pick(3); i < n; ++i) {
          values.emplace_back(static_cast<int64_t>(pick(100)));
          elems.push_back(
              {IdLp{by.peer, by.lamport + i}, ID{by.peer, by.counter + Counter(i)}, values.back()});
        }
        return history_test::list_insert(by.counter, kList, std::move(values));
      }
      case 4: {
        tree_ops[by.idlp()] = by.counter;
        TreeID target{kPeers[pick(3)], static_cast<Counter>(pick(5))};
        if (pick(3) == 0) return history_test::tree_op(by.counter, kTree, {TreeOp::Delete{target}});
        return history_test::tree_op(by.counter, kTree,
                                     {TreeOp::Move{target, std::nullopt, FractionalIndex()}});
      }
      case 5:
      case 6: {
        IdLp elem = elems[pick(static_cast<uint32_t>(elems.size()))].elem;
        moves.push_back({elem, by, QuomValue()});
        return history_test::list_move(by.counter, kList, elem);
      }
      default: {
        IdLp elem = elems[pick(static_cast<uint32_t>(elems.size()))].elem;
        QuomValue value(static_cast<int64_t>(pick(100)));
        sets.push_back({elem, by, value});
        return history_test::list_set(by.counter, kList, elem, value);
      }
    }
  }

  std::mt19937 rng_;
  std::map<PeerID, Counter> next_counter_;
  std::map<PeerID, Lamport> next_lamport_;
  Lamport max_lamport_ = 0;
};

// Everything a cache holds, in comparable form.
struct Snapshot {
  std::vector<std::tuple<uint32_t, std::string, Lamport, PeerID, Counter>> map;
  std::vector<std::tuple<IdLp, IdLp, Counter>> moves, sets;
  std::vector<std::pair<IdLp, Counter>> tree;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const ContainerHistoryCache& cache) {
  Snapshot s;
  const MapHistoryCache& maps = cache.checkout()->map;
  for (const MapHistoryCacheEntry& e : maps.entries()) {
    s.map.emplace_back(e.container.to_u32(), std::string(maps.keys().values()[e.key].str()),
                       e.lamport, e.peer, std::get<HistoryEntryFromOp>(e.source).counter);
  }
  for (const auto& e : cache.checkout()->movable_list.moves()) {
    s.moves.emplace_back(e.element, e.op, e.counter);
  }
  for (const auto& e : cache.checkout()->movable_list.sets()) {
    s.sets.emplace_back(e.element, e.op, std::get<HistoryEntryFromOp>(e.source).counter);
  }
  if (auto it = cache.import()->find(kTree); it != cache.import()->end()) {
    for (const auto& [key, info] : it->second.tree) s.tree.emplace_back(key, info.counter);
  }
  return s;
}

void build(ContainerHistoryCache& cache) {
  cache.init_cache_by_visit_all_change_slow(cache.ensure_checkout(), cache.ensure_import());
}

// The cache's answers at `vv` against the model.
void expect_model_answers(ContainerHistoryCache& cache, const RandomHistory& model,
                          const VersionVector& vv, Lamport bound) {
  MapHistoryCache& maps = cache.checkout()->map;
  for (ContainerIdx map : kMaps) {
    for (const char* key : kKeys) {
      SCOPED_TRACE(key);
      const ModelSet* want = newest(model.map_sets, [&](const ModelSet& s) {
        return s.map == map && s.key == key && vv.includes_id(s.by.id());
      });
      const MapHistoryCacheEntry* got = maps.latest_entry_at_vv(map, maps.register_key(key), vv);
      ASSERT_EQ(got != nullptr, want != nullptr);
      if (want == nullptr) continue;
      EXPECT_EQ(MapHistoryCache::entry_info(*got, cache.changes()),
                (MapValue{want->value, want->by.lamport, want->by.peer}));
    }
  }
  const MovableListHistoryCache& lists = cache.checkout()->movable_list;
  for (const ModelElem& e : model.elems) {
    SCOPED_TRACE(debug_string(e.elem));
    auto visible = [&](const ModelListOp& op) {
      return op.elem == e.elem && op.by.lamport <= bound && vv.includes_id(op.by.id());
    };
    std::optional<IdFull> want_pos;
    std::optional<MovableListValueAt> want_value;
    if (const ModelListOp* m = newest(model.moves, visible)) {
      want_pos = m->by;
    } else if (vv.includes_id(e.insert)) {
      want_pos = IdFull{e.elem.peer, e.elem.lamport, e.insert.counter};
    }
    if (const ModelListOp* s = newest(model.sets, visible)) {
      want_value = MovableListValueAt{s->value, s->by.idlp()};
    } else if (vv.includes_id(e.insert)) {
      want_value = MovableListValueAt{e.value, e.elem};
    }
    EXPECT_EQ(lists.last_pos(e.elem, vv, bound, cache.changes()), want_pos);
    EXPECT_EQ(lists.last_value(e.elem, vv, bound, cache.changes()), want_value);
  }
}

TEST(HistoryCacheRandom, FedCacheEqualsRebuiltCacheAndModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    RandomHistory model(seed);
    MemChangeHistory history;
    ContainerHistoryCache fed(history.source());
    build(fed);
    constexpr int kChanges = 150;
    for (int i = 0; i < kChanges; ++i) {
      Change change = model.next_change();
      fed.record_change(change);  // the op log feeds the caches before it stores the change
      history.insert(std::move(change));
      if (i == kChanges / 2) {
        fed.free_all();
        ASSERT_EQ(fed.checkout(), nullptr);
        build(fed);
      }
    }
    ContainerHistoryCache rebuilt(history.source());
    build(rebuilt);
    const Snapshot want = snapshot(rebuilt);
    ASSERT_EQ(snapshot(fed), want);
    ASSERT_EQ(want.tree.size(), model.tree_ops.size());
    ASSERT_EQ(want.map.size(), model.map_sets.size());

    for (int round = 0; round < 20; ++round) {
      VersionVector vv = model.random_vv();
      Lamport bound = model.random_bound();
      SCOPED_TRACE(vv.debug_string() + " bound " + std::to_string(bound));
      expect_model_answers(fed, model, vv, bound);
      expect_model_answers(rebuilt, model, vv, bound);
    }
  }
}

TEST(HistoryCacheRandom, ChangeStoreAnswersLikeTheMemoryStore) {
  RandomHistory model(9);
  MemChangeHistory history;
  SharedArena arena;
  for (ContainerType kind :
       {ContainerType::Map, ContainerType::Map, ContainerType::MovableList, ContainerType::Tree}) {
    arena.register_container(
        ContainerID::new_root("c" + std::to_string(arena.extent().containers), kind));
  }
  ChangeStore store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<int64_t>>(1000));
  for (int i = 0; i < 150; ++i) {
    Change change = model.next_change();
    store.insert_change_inner(change, false, false);
    history.insert(std::move(change));
  }
  ContainerHistoryCache from_mem(history.source());
  ContainerHistoryCache from_store(change_store_source(store));
  build(from_mem);
  build(from_store);
  ASSERT_EQ(snapshot(from_store), snapshot(from_mem));
  for (int round = 0; round < 20; ++round) {
    VersionVector vv = model.random_vv();
    Lamport bound = model.random_bound();
    SCOPED_TRACE(vv.debug_string() + " bound " + std::to_string(bound));
    expect_model_answers(from_store, model, vv, bound);
  }
}

}  // namespace history_random_test_local
}  // namespace
}  // namespace quom
