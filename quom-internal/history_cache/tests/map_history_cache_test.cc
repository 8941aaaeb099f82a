#include "quom-internal/history_cache/map_history_cache.h"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/history_cache/container_history_cache.h"
#include "quom-internal/history_cache/tests/history_test_util.h"

namespace quom {
namespace {
namespace map_history_cache_test_local {

using history_test::FakeShallowRoot;
using history_test::make_change;
using history_test::map_set;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(0, ContainerType::Map);
const ContainerIdx kOtherMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);

// The value a checkout cache answers for the key at the version; none when no entry qualifies.
std::optional<MapValue> value_at(ContainerHistoryCache& cache, ContainerIdx map,
                                 std::string_view key, const VersionVector& vv) {
  MapHistoryCache& maps = cache.checkout()->map;
  const MapHistoryCacheEntry* e = maps.latest_entry_at_vv(map, maps.register_key(key), vv);
  if (e == nullptr) return std::nullopt;
  return MapHistoryCache::entry_info(*e, cache.changes());
}

ContainerHistoryCache built(const MemChangeHistory& history) {
  ContainerHistoryCache cache(history.source());
  cache.init_cache_by_visit_all_change_slow(cache.ensure_checkout(), cache.ensure_import());
  return cache;
}

TEST(MapHistoryCache, ConcurrentSetsOfOneKey) {
  struct Case {
    std::string_view name;
    Lamport lamport_a;  // peer 1 sets "a"
    Lamport lamport_b;  // peer 2 sets "b"
    VersionVector vv;
    std::optional<MapValue> want;
  };
  const Case kCases[] = {
      {"greater lamport wins", 6, 5, {{1, 1}, {2, 1}}, MapValue{QuomValue("a"), 6, 1}},
      {"greater lamport wins from the greater peer",
       5,
       6,
       {{1, 1}, {2, 1}},
       MapValue{QuomValue("b"), 6, 2}},
      {"equal lamports go to the greater peer",
       5,
       5,
       {{1, 1}, {2, 1}},
       MapValue{QuomValue("b"), 5, 2}},
      {"winner not in the version gives the other", 5, 5, {{1, 1}}, MapValue{QuomValue("a"), 5, 1}},
      {"winner by lamport not in the version", 6, 5, {{2, 1}}, MapValue{QuomValue("b"), 5, 2}},
      {"a peer at counter 0 holds nothing", 5, 5, {{1, 1}, {2, 0}}, MapValue{QuomValue("a"), 5, 1}},
      {"empty version", 5, 5, {}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemChangeHistory history;
    history.insert(make_change(1, 0, c.lamport_a, {map_set(0, kMap, "k", QuomValue("a"))}));
    history.insert(make_change(2, 0, c.lamport_b, {map_set(0, kMap, "k", QuomValue("b"))}));
    ContainerHistoryCache cache = built(history);
    EXPECT_EQ(value_at(cache, kMap, "k", c.vv), c.want);
  }
}

TEST(MapHistoryCache, EntriesStayWithTheirContainerAndKey) {
  MemChangeHistory history;
  history.insert(
      make_change(1, 0, 0,
                  {map_set(0, kMap, "k", QuomValue(1)), map_set(1, kOtherMap, "k", QuomValue(2)),
                   map_set(2, kMap, "j", QuomValue(3)), map_set(3, kMap, "k", std::nullopt)}));
  ContainerHistoryCache cache = built(history);
  const VersionVector all{{1, 4}};
  struct Case {
    std::string_view name;
    ContainerIdx map;
    std::string_view key;
    VersionVector vv;
    std::optional<MapValue> want;
  };
  const Case kCases[] = {
      {"the newest set is a deletion", kMap, "k", all, MapValue{std::nullopt, 3, 1}},
      {"before the deletion", kMap, "k", {{1, 3}}, MapValue{QuomValue(1), 0, 1}},
      {"another map's key of the same name", kOtherMap, "k", all, MapValue{QuomValue(2), 1, 1}},
      {"another key", kMap, "j", all, MapValue{QuomValue(3), 2, 1}},
      {"a key never set", kMap, "x", all, std::nullopt},
      {"another key not yet set", kMap, "j", {{1, 2}}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_at(cache, c.map, c.key, c.vv), c.want);
  }
}

TEST(MapHistoryCache, SecondEntryWithTheSameIdsKeepsTheFirst) {
  MapHistoryCache maps;
  maps.record_shallow_root_state_entry(kMap, "k", MapValue{QuomValue(1), 4, 2});
  maps.record_shallow_root_state_entry(kMap, "k", MapValue{QuomValue(2), 4, 2});
  ASSERT_EQ(maps.entries().size(), 1u);
  const MapHistoryCacheEntry* e = maps.latest_entry_at_vv(kMap, maps.register_key("k"), {});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(MapHistoryCache::entry_info(*e, MemChangeHistory().source()),
            (MapValue{QuomValue(1), 4, 2}));
}

TEST(MapHistoryCache, AnEntryWhoseChangeTheStoreLacksHasNoValue) {
  MemChangeHistory history;
  history.insert(make_change(1, 0, 0, {map_set(0, kMap, "k", QuomValue(1))}));
  ContainerHistoryCache cache = built(history);
  MapHistoryCache& maps = cache.checkout()->map;
  // The same entry read against a store that never held its change.
  const MapHistoryCacheEntry* e = maps.latest_entry_at_vv(kMap, maps.register_key("k"), {{1, 1}});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(MapHistoryCache::entry_info(*e, MemChangeHistory().source()), std::nullopt);
}

TEST(MapHistoryCache, KeyIndexRegistersNothing) {
  MapHistoryCache maps;
  EXPECT_EQ(maps.key_index("a"), std::nullopt);
  EXPECT_TRUE(maps.keys().empty());
  EXPECT_EQ(maps.register_key("b"), 0u);
  EXPECT_EQ(maps.key_index("b"), 0u);
  EXPECT_EQ(maps.key_index("a"), std::nullopt);
  EXPECT_EQ(maps.keys().size(), 1u);
}

TEST(MapHistoryCache, KeysAreIndexedInOrderOfFirstUse) {
  MapHistoryCache maps;
  EXPECT_EQ(maps.register_key("b"), 0u);
  EXPECT_EQ(maps.register_key("a"), 1u);
  EXPECT_EQ(maps.register_key("b"), 0u);
}

TEST(MapHistoryCache, NonMapContentStops) {
  MapHistoryCache maps;
  const ContainerIdx list = ContainerIdx::from_index_and_type(2, ContainerType::List);
  Change c = make_change(1, 0, 0, {history_test::list_insert(0, list, {QuomValue(1)})});
  EXPECT_DEATH(maps.insert(RichOp::borrowed(c, c.ops[0], 0, 1)),
               "internal error: entered unreachable code");
}

// A shallow history: the map's state at the shallow root, and ops after it.
class ShallowMap : public ::testing::Test {
 protected:
  void SetUp() override {
    map_ = history_.arena().register_container(map_id_);
    store_.put(map_id_, ShallowMapState{{{"k", MapValue{QuomValue("root"), 3, 7}},
                                         {"gone", MapValue{std::nullopt, 2, 7}}}});
    history_.insert(make_change(1, 0, 10, {map_set(0, map_, "k", QuomValue("new"))}));
    cache_.set_shallow_root_state(store_.store());
  }

  const ContainerID map_id_ = ContainerID::new_root("m", ContainerType::Map);
  MemChangeHistory history_;
  ContainerIdx map_ = kMap;
  FakeShallowRoot store_{history_.arena()};
  ContainerHistoryCache cache_{history_.source()};
};

TEST_F(ShallowMap, RootValuesCountInEveryVersion) {
  cache_.ensure_shallow_map_seeded(map_);
  struct Case {
    std::string_view name;
    std::string_view key;
    VersionVector vv;
    std::optional<MapValue> want;
  };
  const Case kCases[] = {
      {"only a root entry, empty version", "gone", {}, MapValue{std::nullopt, 2, 7}},
      {"only a root entry, any version", "gone", {{1, 1}, {7, 0}}, MapValue{std::nullopt, 2, 7}},
      {"a later op in the version", "k", {{1, 1}}, MapValue{QuomValue("new"), 10, 1}},
      {"the later op outside the version", "k", {}, MapValue{QuomValue("root"), 3, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_at(cache_, map_, c.key, c.vv), c.want);
  }
}

TEST_F(ShallowMap, SeededOnceUntilFreed) {
  cache_.ensure_shallow_map_seeded(map_);
  ASSERT_NE(cache_.checkout(), nullptr);
  ASSERT_NE(cache_.import(), nullptr);
  EXPECT_EQ(cache_.checkout()->map.entries().size(), 3u);
  const int decodes = store_.decodes();
  cache_.ensure_shallow_map_seeded(map_);
  EXPECT_EQ(store_.decodes(), decodes);

  cache_.free_all();
  EXPECT_EQ(cache_.checkout(), nullptr);
  cache_.ensure_shallow_map_seeded(map_);
  EXPECT_GT(store_.decodes(), decodes);
  EXPECT_EQ(value_at(cache_, map_, "gone", {}), (MapValue{std::nullopt, 2, 7}));

  // Installing a new shallow root state seeds again.
  cache_.set_shallow_root_state(store_.store());
  const int before = store_.decodes();
  cache_.ensure_shallow_map_seeded(map_);
  EXPECT_EQ(store_.decodes(), before + 1);
}

TEST_F(ShallowMap, WithoutRootStateOnlyOpsCount) {
  ContainerHistoryCache plain(history_.source());
  plain.ensure_shallow_map_seeded(map_);
  EXPECT_EQ(value_at(plain, map_, "gone", {}), std::nullopt);
  EXPECT_EQ(value_at(plain, map_, "k", {{1, 1}}), (MapValue{QuomValue("new"), 10, 1}));
}

TEST_F(ShallowMap, UndecodableStateSeedsNothing) {
  FakeShallowRoot broken(history_.arena());
  broken.put_undecodable(map_id_);
  cache_.set_shallow_root_state(broken.store());
  cache_.ensure_shallow_map_seeded(map_);
  EXPECT_EQ(value_at(cache_, map_, "gone", {}), std::nullopt);
  EXPECT_EQ(value_at(cache_, map_, "k", {{1, 1}}), (MapValue{QuomValue("new"), 10, 1}));
}

}  // namespace map_history_cache_test_local
}  // namespace
}  // namespace quom
