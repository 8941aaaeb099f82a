// The container store: slot loading, the value cache, flush, decode and load_all.
#include "quom-internal/state/container_store/container_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/container_store/tests/store_test_util.h"

namespace quom {
namespace {
namespace container_store_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using store_test::TestDocStore;

// Three stored root maps A, B, C, each with one key, decoded into `into` (a fresh document).
struct ThreeStoredMaps {
  TestDocStore from;
  TestDocStore into;
  bool decoded = [this] {
    for (const char* name : {"A", "B", "C"}) {
      from.set(from.root(name, ContainerType::Map), "k", QuomValue(name));
    }
    return into.store.inner().decode(from.export_store()).ok();
  }();
  ContainerIdx a = into.root("A", ContainerType::Map);
  ContainerIdx b = into.root("B", ContainerType::Map);
  ContainerIdx c = into.root("C", ContainerType::Map);

  InnerStore& inner() { return into.store.inner(); }
};

TEST(ContainerStoreTest, NewStoreIsFullyLoaded) {
  TestDocStore t;
  EXPECT_EQ(t.store.inner().load_level(), LoadLevel::kAll);
  t.store.inner().load_all();
  EXPECT_TRUE(t.store.inner().resident_containers().empty());
  EXPECT_EQ(t.store.shallow_store(), nullptr);
  EXPECT_EQ(t.config.decoded_value_cache_limit->load(), 2048u);
  EXPECT_TRUE(t.config.deleted_root_containers->lock()->empty());
}

TEST(ContainerStoreTest, DecodeTakesTheFrontiersOut) {
  for (bool with_fr : {false, true}) {
    SCOPED_TRACE(with_fr);
    TestDocStore from;
    from.set(from.root("m", ContainerType::Map), "k", QuomValue(1));
    const Frontiers fr(ID{3, 9});
    const kv::SharedBytes bytes =
        from.export_store(with_fr ? std::optional<Frontiers>(fr) : std::nullopt);

    TestDocStore into;
    auto decoded = into.store.inner().decode(bytes);
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(*decoded, with_fr ? std::optional<Frontiers>(fr) : std::nullopt);
    EXPECT_FALSE(into.store.inner().kv().contains_key(as_bytes(kFrontiersKey)));
    EXPECT_EQ(into.store.inner().load_level(), LoadLevel::kNone);
    EXPECT_TRUE(into.store.inner().resident_containers().empty());
    // The stored parent links reach the arena through the resolver.
    EXPECT_EQ(into.store.map_get(into.root("m", ContainerType::Map), "k"), QuomValue(1));
  }
}

TEST(ContainerStoreTest, DecodeErrors) {
  struct Case {
    std::string_view name;
    kv::SharedBytes bytes;
    QuomError error;
  };
  const kv::SharedBytes bad_fr = store_test::export_of({{Bytes{'f', 'r'}, Bytes{0x05}}});
  Bytes table = store_test::export_of({{Bytes{'f', 'r'}, Frontiers().encode()}}).to_bytes();
  table.back() ^= 0x01;
  const Case cases[] = {
      {"frontiers", bad_fr, QuomError::DecodeError{"Decode Frontiers error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDocStore t;
    EXPECT_THAT(t.store.inner().decode(c.bytes), IsErr(c.error));
  }
  TestDocStore t;
  auto r = t.store.inner().decode(kv::SharedBytes(table));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<QuomError::DecodeError>(r.error().variant))
      << debug_string(r.error());
}

TEST(ContainerStoreDeathTest, DecodeIntoAFilledStoreStops) {
  TestDocStore t;
  t.set(t.root("m", ContainerType::Map), "k", QuomValue(1));
  const kv::SharedBytes bytes = t.export_store();
  EXPECT_DEATH((void)t.store.inner().decode(bytes), "not empty");
}

TEST(ContainerStoreTest, ValueCacheGivesSecondChanceThenEvicts) {
  ThreeStoredMaps s;
  ASSERT_TRUE(s.decoded);
  s.into.config.decoded_value_cache_limit->store(2);
  EXPECT_EQ(s.into.store.map_get(s.a, "k"), QuomValue("A"));
  EXPECT_EQ(s.into.store.map_get(s.b, "k"), QuomValue("B"));
  EXPECT_NE(s.inner().resident(s.a), nullptr);
  EXPECT_NE(s.inner().resident(s.b), nullptr);
  EXPECT_FALSE(s.inner().evicted());

  EXPECT_EQ(s.into.store.map_get(s.c, "k"), QuomValue("C"));
  EXPECT_EQ(s.inner().resident(s.a), nullptr);
  ASSERT_NE(s.inner().resident(s.b), nullptr);
  ASSERT_NE(s.inner().resident(s.c), nullptr);
  EXPECT_TRUE(s.inner().evicted());
  EXPECT_EQ(s.inner().value_cache_queue(), (std::deque<ContainerIdx>{s.b, s.c}));
  // Both survivors used up their second chance in the trim.
  EXPECT_FALSE(s.inner().resident(s.b)->recently_used());
  EXPECT_FALSE(s.inner().resident(s.c)->recently_used());

  s.inner().load_all();
  EXPECT_FALSE(s.inner().evicted());
  EXPECT_EQ(s.inner().load_level(), LoadLevel::kAll);
  ASSERT_NE(s.inner().resident(s.a), nullptr);
  EXPECT_EQ(s.inner().resident(s.a)->decoded_value(), nullptr);  // header only
  EXPECT_NE(s.inner().resident(s.b)->decoded_value(), nullptr);  // kept as it was
  EXPECT_EQ(s.into.store.map_get(s.a, "k"), QuomValue("A"));
}

TEST(ContainerStoreTest, StateForChangeIsNeverEvictedAndFlushWritesIt) {
  ThreeStoredMaps s;
  s.into.config.decoded_value_cache_limit->store(0);
  s.into.set(s.a, "k", QuomValue("changed"), 5);
  EXPECT_EQ(s.into.store.map_get(s.a, "k"), QuomValue("changed"));
  EXPECT_EQ(s.into.store.map_get(s.b, "k"), QuomValue("B"));
  EXPECT_EQ(s.into.store.map_get(s.c, "k"), QuomValue("C"));
  ASSERT_NE(s.inner().resident(s.a), nullptr);
  EXPECT_FALSE(s.inner().resident(s.a)->flushed());
  EXPECT_EQ(s.inner().resident(s.b), nullptr);

  const Bytes key = s.into.id_of(s.a).to_bytes();
  const kv::SharedBytes before = *s.inner().kv().get(key);
  ASSERT_THAT(s.inner().flush(), IsOk());
  EXPECT_TRUE(s.inner().resident(s.a)->flushed());
  EXPECT_NE(*s.inner().kv().get(key), before);

  TestDocStore again;
  ASSERT_THAT(again.store.inner().decode(s.into.export_store()), IsOk());
  EXPECT_EQ(again.store.map_get(again.root("A", ContainerType::Map), "k"), QuomValue("changed"));
}

TEST(ContainerStoreTest, FlushRemovesDeletedRootsOnlyOnceCleared) {
  TestDocStore t;
  const ContainerIdx empty = t.root("empty", ContainerType::Map);
  const ContainerIdx kept = t.root("kept", ContainerType::Map);
  const ContainerIdx live = t.root("live", ContainerType::Map);
  t.set(empty, "k", std::nullopt);  // a tombstone only: the value is an empty map
  t.set(kept, "k", QuomValue(1));
  t.set(live, "k", QuomValue(2));
  ASSERT_THAT(t.store.inner().flush(), IsOk());
  KvWrapper& kv = t.store.inner().kv();
  const Bytes kept_key = t.id_of(kept).to_bytes();
  ASSERT_TRUE(kv.contains_key(t.id_of(empty).to_bytes()));

  t.config.deleted_root_containers->lock()->insert(t.id_of(empty));
  t.config.deleted_root_containers->lock()->insert(t.id_of(kept));
  // Nothing changed since the last flush: the cleared root goes all the same.
  ASSERT_THAT(t.store.inner().flush(), IsOk());
  EXPECT_FALSE(kv.contains_key(t.id_of(empty).to_bytes()));
  EXPECT_TRUE(kv.contains_key(kept_key));
  EXPECT_TRUE(kv.contains_key(t.id_of(live).to_bytes()));

  const kv::SharedBytes kept_before = *kv.get(kept_key);
  t.set(kept, "j", QuomValue(3));
  ASSERT_THAT(t.store.inner().flush(), IsOk());
  EXPECT_NE(*kv.get(kept_key), kept_before);

  // A stored root read only as a value is cleared by its decoded value; one never read is not.
  TestDocStore lazy;
  ASSERT_THAT(lazy.store.inner().decode(t.export_store()), IsOk());
  lazy.config.deleted_root_containers->lock()->insert(t.id_of(live));
  const ContainerIdx lazy_live = lazy.root("live", ContainerType::Map);
  lazy.store.inner().load_all();
  ASSERT_THAT(lazy.store.inner().flush(), IsOk());
  EXPECT_TRUE(lazy.store.inner().kv().contains_key(t.id_of(live).to_bytes()));
  lazy.set(lazy_live, "k", std::nullopt, 9);
  ASSERT_THAT(lazy.store.inner().flush(), IsOk());
  EXPECT_FALSE(lazy.store.inner().kv().contains_key(t.id_of(live).to_bytes()));
}

TEST(ContainerStoreTest, EnsureContainerCreatesOnlyWhatExistsNowhere) {
  TestDocStore t;
  t.store.record_created_empty();
  const ContainerID fresh = ContainerID::new_root("fresh", ContainerType::List);
  EXPECT_FALSE(t.store.contains_id(fresh));
  t.store.ensure_container(fresh);
  const ContainerIdx idx = *t.arena().id_to_idx(fresh);
  const ContainerWrapper* w = t.store.inner().resident(idx);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->state(), nullptr);
  EXPECT_TRUE(w->state()->is_state_empty());
  EXPECT_FALSE(w->flushed());
  EXPECT_TRUE(t.store.contains_id(fresh));

  t.state<ListState>(idx).insert(0, QuomValue(1), IdFull{1, 0, 0});
  t.store.ensure_container(fresh);
  EXPECT_EQ(t.store.inner().resident(idx), w);
  EXPECT_EQ(w->state()->get_value(), QuomValue(QuomList{1}));

  // A stored container gets its header only.
  TestDocStore into;
  ASSERT_THAT(into.store.inner().decode(t.export_store()), IsOk());
  into.store.record_created_empty();
  EXPECT_TRUE(into.store.contains_id(fresh));
  into.store.ensure_container(fresh);
  const ContainerWrapper* stored = into.store.inner().resident(*into.arena().id_to_idx(fresh));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->state(), nullptr);
  EXPECT_EQ(stored->decoded_value(), nullptr);

  EXPECT_EQ(t.store.take_created_empty(), std::vector<ContainerIdx>{idx});
  EXPECT_EQ(into.store.take_created_empty(), std::vector<ContainerIdx>{});
  EXPECT_EQ(into.store.take_created_empty(), std::nullopt);
}

TEST(ContainerStoreTest, GetContainerLoadsButNeverCreates) {
  TestDocStore t;
  const ContainerIdx nowhere = t.root("nowhere", ContainerType::Map);
  EXPECT_EQ(t.store.get_container(nowhere), nullptr);
  EXPECT_EQ(t.store.inner().get_mut(nowhere), nullptr);
  EXPECT_TRUE(t.store.inner().resident_containers().empty());

  t.set(t.root("m", ContainerType::Map), "k", QuomValue(1));
  TestDocStore into;
  ASSERT_THAT(into.store.inner().decode(t.export_store()), IsOk());
  const ContainerIdx m = into.root("m", ContainerType::Map);
  State* s = into.store.get_container(m);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_value(), QuomValue(QuomMap{{"k", 1}}));
  EXPECT_TRUE(into.store.inner().resident(m)->flushed());
  EXPECT_EQ(&into.store.get_or_create_imm(m), s);
  EXPECT_TRUE(into.store.inner().resident(m)->flushed());
  EXPECT_EQ(&into.store.get_or_create_mut(m), s);
  EXPECT_FALSE(into.store.inner().resident(m)->flushed());
}

TEST(ContainerStoreTest, FlushKeepsWhatTheStoreCannotKeep) {
  TestDocStore t;
  const ContainerIdx long_name = t.root(std::string(70000, 'n'), ContainerType::Map);
  const ContainerIdx fine = t.root("fine", ContainerType::Map);
  t.set(long_name, "k", QuomValue(1));
  t.set(fine, "k", QuomValue(2));
  EXPECT_THAT(t.store.inner().flush(),
              IsErr(QuomError::ArgErr{"the key is longer than 65535 bytes"}));
  EXPECT_TRUE(t.store.inner().kv().contains_key(t.id_of(fine).to_bytes()));
  EXPECT_FALSE(t.store.inner().resident(long_name)->flushed());
}

}  // namespace container_store_test_local
}  // namespace
}  // namespace quom
