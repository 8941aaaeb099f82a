// set_all against the sets it stands for, made one by one: the same history and state (the
// snapshot and update bytes), value and events, also after further edits; and its refusals.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace map_handler_set_all_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

MapSet put(std::string_view key, QuomValue value) {
  return MapSet{InternalString(key), std::move(value)};
}
MapSet gone(std::string_view key) {
  return MapSet{InternalString(key), std::nullopt};
}

Result<void, QuomError> one_by_one(const MapHandler& map, const std::vector<MapSet>& sets) {
  for (const MapSet& s : sets) {
    QUOM_TRY(s.value ? map.insert_without_skipping(s.key.str(), *s.value)
                     : map.delete_(s.key.str()));
  }
  return {};
}

// A document of peer 7 with a root map "m" holding a child map "cells", committed, and what
// each later commit reported.
struct Doc {
  Doc() {
    set_peer_id_source_for_test([] { return PeerID{7}; });
    doc = std::make_unique<QuomDoc>();
    set_peer_id_source_for_test(nullptr);
    doc->start_auto_commit();
    const Result<Handler, QuomError> child =
        root().insert_container("cells", Handler::new_unattached(ContainerType::Map).value());
    EXPECT_THAT(child, IsOk());
    commit();
    events_sub = doc->subscribe_root([this](const DiffEvent& e) {
      for (const ContainerDiff* d : e.events) {
        events.push_back(debug_string(d->id) + " " + debug_string(d->diff));
      }
    });
  }
  MapHandler root() const { return *doc->try_get_map("m"); }
  MapHandler cells() const { return *root().get_("cells")->as_handler()->get_if<MapHandler>(); }
  MapHandler map(bool child) const { return child ? cells() : root(); }
  void commit() const {
    CommitOptions renew;
    renew.immediate_renew = true;
    doc->commit_internal(renew, false);
  }
  std::string exported(ExportMode mode) const {
    const Bytes bytes = doc->export_(std::move(mode)).value();
    return std::string(bytes.begin(), bytes.end());
  }

  std::unique_ptr<QuomDoc> doc;
  std::vector<std::string> events;
  Subscription events_sub;
};

// `batches` made by set_all on one document and one by one on the other, a single write between
// each two (in the same transaction), after `before` made one by one on both and committed: the
// same results, then the same state, history and events, before and after further edits.
void expect_same(bool child, const std::vector<MapSet>& before,
                 const std::vector<std::vector<MapSet>>& batches, uint64_t seed) {
  Doc all;
  Doc each;
  for (const Doc* d : {&all, &each}) {
    ASSERT_THAT(one_by_one(d->map(child), before), IsOk());
    d->commit();
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    if (i > 0) {
      for (const Doc* d : {&all, &each}) {
        ASSERT_THAT(d->map(child).insert_without_skipping("between", QuomValue(int64_t(i))),
                    IsOk());
      }
    }
    ASSERT_THAT(all.map(child).set_all(batches[i]), IsOk());
    ASSERT_THAT(one_by_one(each.map(child), batches[i]), IsOk());
  }
  EXPECT_EQ(all.map(child).get_value(), each.map(child).get_value());
  all.commit();
  each.commit();
  const auto same = [&] {
    EXPECT_EQ(all.exported(ExportMode::Snapshot{}), each.exported(ExportMode::Snapshot{}));
    EXPECT_EQ(all.exported(ExportMode::Updates{VersionVector()}),
              each.exported(ExportMode::Updates{VersionVector()}));
    EXPECT_EQ(all.root().get_value(), each.root().get_value());
    EXPECT_EQ(all.cells().get_value(), each.cells().get_value());
    EXPECT_EQ(all.events, each.events);
  };
  same();
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 6; ++k) {
    const std::string key = "key" + std::to_string(rng() % 12);
    const bool del = rng() % 3 == 0;
    const bool in_child = rng() % 2 == 0 || child;
    for (const Doc* d : {&all, &each}) {
      const MapHandler m = d->map(in_child);
      ASSERT_THAT(del ? m.delete_(key) : m.insert(key, QuomValue(int64_t(k))), IsOk());
      d->commit();
    }
  }
  same();
}

TEST(MapHandlerSetAll, AsOneByOne) {
  std::vector<MapSet> many;  // enough keys for the tree form, out of key order
  for (int i = 0; i < 30; ++i) many.push_back(put("key" + std::to_string((i * 7) % 30), i));
  struct Case {
    std::string_view name;
    std::vector<MapSet> before;
    std::vector<std::vector<MapSet>> batches;
  };
  const std::vector<Case> cases = {
      {"into an empty map", {}, {many}},
      {"a few keys, small form", {put("b", 1)}, {{put("c", 2), put("a", "x"), gone("b")}}},
      {"a key twice, then deleted",
       {},
       {{put("key1", 1), put("key2", 2), put("key1", "again"), gone("key2"), put("key2", true)}}},
      {"deletes of keys never set", {put("key1", 1)}, {{gone("nowhere"), gone("key1"), gone("x")}}},
      {"over a map in its tree form, keys passed between writes",
       many,
       {{put("key0", "new"), put("key15", QuomValue()), put("key150", 3), gone("key29"),
         put("key3", QuomValue(QuomList{QuomValue(1)})), put("zz", 1), put("a", 1)}}},
      {"batches with a write between", many, {{put("key1", 1)}, {put("key1", 2), gone("key2")}}},
      {"an empty batch", many, {{}}},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) {
    for (bool child : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (child ? " (child map)" : " (root map)"));
      expect_same(child, c.before, c.batches, seed++);
    }
  }
  std::mt19937_64 rng(5);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const auto random_sets = [&](size_t n) {
      std::vector<MapSet> out;
      for (size_t i = 0; i < n; ++i) {
        const std::string key = "key" + std::to_string(rng() % 40);
        out.push_back(rng() % 4 == 0 ? gone(key) : put(key, int64_t(rng() % 3)));
      }
      return out;
    };
    const std::vector<MapSet> before = random_sets(rng() % 30);
    std::vector<std::vector<MapSet>> batches;
    for (size_t b = 1 + rng() % 3; b > 0; --b) batches.push_back(random_sets(1 + rng() % 50));
    expect_same(rng() % 2 == 0, before, batches, seed++);
  }
}

// A child map given up for a value: the batch overwrites the key holding it, and the child's
// own writes come before; both ways alike.
TEST(MapHandlerSetAll, OverAChildContainerAsOneByOne) {
  Doc all;
  Doc each;
  for (const Doc* d : {&all, &each}) {
    ASSERT_THAT(d->cells().insert_without_skipping("k", QuomValue(1)), IsOk());
    d->commit();
  }
  const std::vector<MapSet> batch = {put("cells", "a value now"), put("other", 2)};
  ASSERT_THAT(all.root().set_all(batch), IsOk());
  ASSERT_THAT(one_by_one(each.root(), batch), IsOk());
  all.commit();
  each.commit();
  EXPECT_EQ(all.exported(ExportMode::Snapshot{}), each.exported(ExportMode::Snapshot{}));
  EXPECT_EQ(all.root().get_value(), each.root().get_value());
  EXPECT_EQ(all.events, each.events);
}

TEST(MapHandlerSetAll, RefusalsChangeNothing) {
  const QuomError container_value = QuomError::ArgErr{
      "Cannot use a QuomValue::Container as a regular value. To create a child container, use "
      "insert_container/set_container, or ensure_mergeable_* on maps for mergeable children"};
  const QuomValue nested(QuomMap{
      {"x", QuomValue(QuomList{QuomValue(ContainerID::new_root("t", ContainerType::Text))})}});
  const std::vector<MapSet> with_container = {put("a", 1), put("b", nested)};

  Doc d;
  const QuomValue value = d.root().get_value();
  const int64_t counter = [&] {
    auto slot = d.doc->inner()->txn->lock();
    return (*slot)->next_counter;
  }();
  EXPECT_THAT(d.root().set_all(with_container), IsErr(container_value));
  EXPECT_EQ(d.root().get_value(), value);
  {
    auto slot = d.doc->inner()->txn->lock();
    EXPECT_EQ((*slot)->next_counter, counter);
  }

  const MapHandler local = MapHandler::new_detached();
  ASSERT_THAT(local.insert("a", QuomValue(0)), IsOk());
  EXPECT_THAT(local.set_all(with_container), IsErr(container_value));
  EXPECT_EQ(local.get_value(), QuomValue(QuomMap{{"a", QuomValue(0)}}));
  const MapHandler each = MapHandler::new_detached();
  const std::vector<MapSet> plain = {put("b", 1), gone("a"), put("c", "x"), put("b", 2)};
  ASSERT_THAT(local.set_all(plain), IsOk());
  ASSERT_THAT(each.insert("a", QuomValue(0)), IsOk());
  ASSERT_THAT(one_by_one(each, plain), IsOk());
  EXPECT_EQ(local.get_value(), each.get_value());

  // A map no longer reachable from its root: refused as one write to it would be.
  const MapHandler cells = d.cells();
  ASSERT_THAT(d.root().delete_("cells"), IsOk());
  d.commit();
  const Result<void, QuomError> alone = cells.insert_without_skipping("k", QuomValue(1));
  ASSERT_FALSE(alone.ok());
  EXPECT_THAT(cells.set_all({put("k", 1), put("j", 2)}), IsErr(alone.error()));
}

}  // namespace map_handler_set_all_test_local
}  // namespace
}  // namespace quom
