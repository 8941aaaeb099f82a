#include "quom-internal/oplog/store_adapters.h"
#include "quom-internal/history_cache/change_store_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/tests/replay_test_util.h"

namespace quom {
namespace {
namespace store_adapters_test_local {

using ::quom::testing::container;
using ::quom::testing::IsOk;
using ::quom::testing::make_change;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

// A store holding A 0..3 (lamport 0), A 3..5 (lamport 3, a later timestamp, so not merged) and
// B 0..2 (lamport 0).
ChangeStore filled_store() {
  ChangeStore store =
      ChangeStore::new_mem(SharedArena(), std::make_shared<std::atomic<int64_t>>(1000));
  Change a0 = make_change({kA, 0}, 0, {}, {{container(0), 3}});
  Change a3 = make_change({kA, 3}, 3, {{kA, 2}}, {{container(0), 2}});
  a3.timestamp = 10;
  store.insert_change_inner(a0, true, false);
  store.insert_change_inner(a3, true, false);
  store.insert_change_inner(make_change({kB, 0}, 0, {}, {{container(0), 2}}), true, false);
  return store;
}

std::vector<ID> ids(const std::vector<BlockChangeRef>& changes) {
  std::vector<ID> out;
  for (const BlockChangeRef& c : changes) out.push_back(c->id);
  return out;
}

TEST(ChangeLookupOverStore, SpansAndIds) {
  const ChangeStore store = filled_store();
  ChangeLookup lookup = oplog::change_lookup(store);
  struct Case {
    std::string name;
    IdSpan span;
    std::vector<ID> want;
  };
  const std::vector<Case> cases = {
      {"inside the first change", {kA, {1, 2}}, {{kA, 0}}},
      {"across both changes of A", {kA, {2, 4}}, {{kA, 0}, {kA, 3}}},
      {"past A's end", {kA, {5, 9}}, {}},
      {"empty", {kA, {1, 1}}, {}},
      {"another peer", {kB, {0, 2}}, {{kB, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lookup.iter_changes(c.span);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(ids(r.value()), c.want);
  }
  std::optional<BlockChangeRef> held = lookup.get_change({kA, 4});
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ((*held)->id, (ID{kA, 3}));
  EXPECT_FALSE(lookup.get_change({kA, 5}).has_value());
  EXPECT_FALSE(lookup.corrupt_block_error().has_value());
}

TEST(ChangeLookupOverStore, AStoredChangeOutlivesTheStore) {
  BlockChangeRef kept;
  {
    const ChangeStore store = filled_store();
    ChangeLookup lookup = oplog::change_lookup(store);
    kept = lookup.get_change({kB, 1}).value();
  }
  EXPECT_EQ(kept->id, (ID{kB, 0}));
  EXPECT_EQ(kept->atom_len(), 2u);
}

TEST(HistorySourceOverStore, VisitsAndLamportLookups) {
  HistoryChangeSource source = change_store_source(filled_store());
  size_t visited = 0;
  source.visit_all_changes([&](const Change&) { ++visited; });
  EXPECT_EQ(visited, 3u);
  ASSERT_TRUE(source.get_change({kA, 3}).has_value());
  EXPECT_EQ((*source.get_change({kA, 3}))->id, (ID{kA, 3}));
  EXPECT_FALSE(source.get_change({kB, 2}).has_value());
  EXPECT_EQ(idlp_to_id(source, IdLp{kA, 4}), (ID{kA, 4}));
  EXPECT_EQ(idlp_to_id(source, IdLp{kA, 5}), std::nullopt);
  EXPECT_FALSE(source.get_change_by_lamport_lte(3, 0).has_value());
}

}  // namespace store_adapters_test_local
}  // namespace
}  // namespace quom
