#include "quom-internal/state/map_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-common/tests/alloc_counter.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace map_state_test_local {

using ::quom::testing::IsOk;
using state_test::child;
using state_test::TestDoc;

constexpr IdLp kRemovedIdLp{0, 4294967295u};

std::vector<std::string> keys_of(const MapState& map) {
  std::vector<std::string> out;
  map.entries().for_each(
      [&](const InternalString& k, const MapValue&) { out.emplace_back(k.str()); });
  return out;
}

MapDelta delta_of(std::vector<std::pair<std::string, std::optional<MapValue>>> updates) {
  MapDelta d;
  for (auto& [k, v] : updates) d.updated.insert_or_assign(InternalString(k), std::move(v));
  return d;
}

const MapDiff& map_diff(const Diff& d) {
  EXPECT_NE(d.as_map(), nullptr);
  return *d.as_map();
}

// Two states that must hold the same entries, live count and children.
void expect_same_entries(const MapState& got_state, const MapState& want_state) {
  std::vector<std::pair<std::string, MapValue>> got;
  std::vector<std::pair<std::string, MapValue>> want;
  got_state.entries().for_each(
      [&](const InternalString& k, const MapValue& v) { got.emplace_back(k.str(), v); });
  want_state.entries().for_each(
      [&](const InternalString& k, const MapValue& v) { want.emplace_back(k.str(), v); });
  ASSERT_EQ(got, want);
  EXPECT_EQ(got_state.live_count(), want_state.live_count());
  EXPECT_EQ(got_state.get_child_containers(), want_state.get_child_containers());
}

// The batch `sets` of peer 1 from `lamport` on, into `all` at once and into `each` set by set.
void insert_batch_both_ways(MapState& all, MapState& each, const std::vector<MapSet>& sets,
                            Lamport lamport) {
  for (size_t i = 0; i < sets.size(); ++i) {
    (void)each.insert(sets[i].key, MapValue{sets[i].value, lamport + static_cast<Lamport>(i), 1});
  }
  all.insert_all(sets, lamport, 1);
}

struct MapStateTest : ::testing::Test {
  void set_local(std::string_view key, std::optional<QuomValue> value, Lamport lamport = 1,
                 PeerID peer = 1) {
    ASSERT_THAT(map.apply_local_op(state_test::raw_op(idx, ID{peer, 0}, lamport,
                                                      MapSet{InternalString(key), value}),
                                   state_test::unused_op()),
                IsOk());
  }

  TestDoc t;
  ContainerIdx idx = t.root("m", ContainerType::Map);
  MapState map{idx};
};

TEST_F(MapStateTest, EntriesMoveToATreeAtTheSeventeenthKeyAndBackAfterACheckoutRemoval) {
  // Keys "a".."p", written out of order so that inserts land before, between and after others
  // (past the inline entries too).
  std::vector<std::string> keys;
  for (char c = 'a'; c < 'a' + 16; ++c) keys.emplace_back(1, c);
  for (size_t i = 0; i < keys.size(); ++i) {
    set_local(keys[(i * 7) % keys.size()], static_cast<int64_t>(i));
    EXPECT_FALSE(map.entries().is_tree_form());
  }
  EXPECT_EQ(keys_of(map), keys);
  set_local("q", 1);
  EXPECT_TRUE(map.entries().is_tree_form());
  map.apply_diff_and_convert(delta_of({{"c", std::nullopt}}), t.ctx(DiffMode::kCheckout));
  EXPECT_FALSE(map.entries().is_tree_form());
  std::vector<std::string> after = keys;
  after.erase(after.begin() + 2);
  after.emplace_back("q");
  EXPECT_EQ(keys_of(map), after);
  EXPECT_EQ(map.live_count(), 16u);
}

TEST_F(MapStateTest, KeysAreOrderedByTheirBytes) {
  // Inline, in the vector's buffer and in the tree.
  for (size_t prefill : {0, 5, 17}) {
    SCOPED_TRACE(prefill);
    MapState m(idx);
    std::vector<std::string> keys = {"abc", "a", "ab", "B"};
    for (size_t i = 0; i < prefill; ++i) keys.push_back("z" + std::to_string(i));
    for (const std::string& k : keys) m.insert(InternalString(k), MapValue{1, 1, 1});
    std::vector<std::string> got;
    m.entries().for_each(
        [&](const InternalString& k, const MapValue&) { got.emplace_back(k.str()); });
    std::sort(keys.begin(), keys.end());  // std::string orders by bytes too
    EXPECT_EQ(got, keys);
    EXPECT_EQ(got.front(), "B");
  }
}

TEST_F(MapStateTest, OverwritingAChildKeepsTheIndexOnlyForTheSameChild) {
  // With 0 or 5 other children the index is in its vector or its hash form.
  for (int others : {0, 5}) {
    SCOPED_TRACE(others);
    MapState m(idx);
    for (int i = 0; i < others; ++i) {
      m.insert(InternalString("o" + std::to_string(i)), MapValue{child(10 + i), 1, 1});
    }
    EXPECT_EQ(m.child_containers().is_hash_form(), others == 5);
    const ContainerID x = child(1);
    m.insert("k", MapValue{x, 1, 1});
    m.insert("k", MapValue{x, 2, 1});
    EXPECT_TRUE(m.contains_child(x));
    EXPECT_EQ(m.get_child_index(x), std::optional<Index>(InternalString("k")));
    const ContainerID y = child(2);
    m.insert("k", MapValue{y, 3, 1});
    EXPECT_FALSE(m.contains_child(x));
    EXPECT_TRUE(m.contains_child(y));
    m.insert("k", MapValue{QuomValue("plain"), 4, 1});
    EXPECT_FALSE(m.contains_child(y));
    for (int i = 0; i < others; ++i) EXPECT_TRUE(m.contains_child(child(10 + i)));
    EXPECT_EQ(m.child_containers().size(), static_cast<size_t>(others));
    EXPECT_EQ(m.child_containers().is_hash_form(), others == 5);
  }
}

TEST_F(MapStateTest, ImportKeepsTheGreatestLamportThenPeer) {
  struct Case {
    std::string_view name;
    MapValue incoming;
    bool wins;
  };
  const MapValue stored{QuomValue("old"), 5, 7};
  const Case kCases[] = {
      {"greater lamport", {QuomValue("new"), 6, 1}, true},
      {"smaller lamport", {QuomValue("new"), 4, 9}, false},
      {"equal lamport, greater peer", {QuomValue("new"), 5, 8}, true},
      {"equal lamport, smaller peer", {QuomValue("new"), 5, 6}, false},
      {"equal lamport and peer", {QuomValue("new"), 5, 7}, true},
      {"deletion with greater lamport", {std::nullopt, 6, 7}, true},
  };
  for (DiffMode mode : {DiffMode::kImport, DiffMode::kImportGreaterUpdates}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(diff_mode_name(mode)));
      MapState m(idx);
      m.insert("k", stored);
      Diff d = m.apply_diff_and_convert(delta_of({{"k", c.incoming}}), t.ctx(mode));
      EXPECT_EQ(*m.entries().get("k"), c.wins ? c.incoming : stored);
      EXPECT_EQ(map_diff(d).updated.count(InternalString("k")), c.wins ? 1u : 0u);
      if (c.wins) {
        const auto& r = map_diff(d).updated.at(InternalString("k"));
        EXPECT_EQ(r.idlp, (IdLp{c.incoming.peer, c.incoming.lamp}));
        EXPECT_EQ(r.value.has_value(), c.incoming.value.has_value());
      }
    }
  }
}

TEST_F(MapStateTest, CheckoutReportsOnlyChangesAndRemovesKeysWithoutValue) {
  map.insert("same", MapValue{QuomValue(QuomList{1, 2}), 1, 1});
  map.insert("tomb", MapValue{std::nullopt, 1, 1});
  map.insert("gone", MapValue{QuomValue(3), 1, 1});
  const MapDelta delta = delta_of({{"same", MapValue{QuomValue(QuomList{1, 2}), 9, 9}},
                                   {"tomb", MapValue{std::nullopt, 9, 9}},
                                   {"gone", std::nullopt},
                                   {"new", MapValue{QuomValue(4), 9, 9}}});
  MapState linear = map;
  Diff d = map.apply_diff_and_convert(delta, t.ctx(DiffMode::kCheckout));
  const auto& updated = map_diff(d).updated;
  EXPECT_EQ(updated.size(), 2u);
  EXPECT_EQ(map.entries().get("gone"), nullptr);
  const auto& removed = updated.at(InternalString("gone"));
  EXPECT_FALSE(removed.value.has_value());
  EXPECT_EQ(removed.idlp, kRemovedIdLp);
  EXPECT_EQ(updated.count(InternalString("new")), 1u);
  // The unchanged keys still took the incoming ids.
  EXPECT_EQ(map.entries().get("same")->lamp, 9u);
  EXPECT_EQ(map.live_count(), 2u);

  MapDelta without_removal = delta;
  without_removal.updated.erase(InternalString("gone"));
  Diff l = linear.apply_diff_and_convert(without_removal, t.ctx(DiffMode::kLinear));
  EXPECT_EQ(map_diff(l).updated.size(), 3u);
}

TEST_F(MapStateTest, ATombstoneIsAnEntryWithoutValue) {
  set_local("k", std::nullopt);
  EXPECT_EQ(map.get("k"), nullptr);
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{}));
  EXPECT_FALSE(map.is_state_empty());
  Diff d = map.to_diff(t.doc);
  const auto& entry = map_diff(d).updated.at(InternalString("k"));
  EXPECT_FALSE(entry.value.has_value());
  EXPECT_EQ(entry.idlp, (IdLp{1, 1}));
}

TEST_F(MapStateTest, AStoredMarkerReadsAsItselfButReportsItsChild) {
  const ContainerID own = ContainerID::new_root("m", ContainerType::Map);
  const QuomValue marker = mergeable_marker(own, "k", ContainerType::Text);
  const ContainerID kid = ContainerID::new_mergeable(own, "k", ContainerType::Text);
  const Diff converted = map.apply_diff_and_convert(delta_of({{"k", MapValue{marker, 1, 1}}}),
                                                    t.ctx(DiffMode::kImport));
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"k", marker}}));
  EXPECT_EQ(*map.get("k"), marker);
  const Diff whole = map.to_diff(t.doc);
  for (const Diff* d : {&converted, &whole}) {
    const auto& entry = map_diff(*d).updated.at(InternalString("k"));
    ASSERT_TRUE(entry.value && entry.value->is_handler());
    EXPECT_EQ(entry.value->as_handler()->id(), kid);
    EXPECT_EQ(t.doc->arena.id_to_idx(kid), entry.value->as_handler()->idx());
  }
}

TEST_F(MapStateTest, ContainerValuesBecomeHandlesRegisteredInTheArena) {
  const ContainerID x = child(1, ContainerType::List);
  Diff d = map.apply_diff_and_convert(
      delta_of({{"x", MapValue{x, 1, 1}}, {"v", MapValue{7, 1, 1}}}), t.ctx(DiffMode::kLinear));
  const auto& h = map_diff(d).updated.at(InternalString("x")).value;
  ASSERT_TRUE(h && h->is_handler());
  EXPECT_EQ(t.doc->arena.id_to_idx(x), h->as_handler()->idx());
  EXPECT_EQ(*map_diff(d).updated.at(InternalString("v")).value, ValueOrHandler(QuomValue(7)));
  EXPECT_EQ(map.get_child_containers(), std::vector<ContainerID>{x});
  EXPECT_EQ(map.get_value(), QuomValue(QuomMap{{"v", 7}, {"x", x}}));
}

// The model: the entries as a sorted map, with the rule of each mode written out plainly.
TEST_F(MapStateTest, RandomEditsMatchASortedMapModel) {
  std::mt19937 rng(27);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MapState m(idx);
    std::map<std::string, MapValue> model;
    const int key_count = 1 + pick(9);  // small and large maps: both forms of the entries
    for (int step = 0; step < 300; ++step) {
      const int key_index = pick(key_count);
      const std::string key = "k" + std::to_string(key_index);
      std::optional<QuomValue> value;
      // Each child belongs to one key: the index keeps one key per child.
      if (int kind = pick(4); kind == 1) {
        value = child(2 * key_index + pick(2));
      } else if (kind > 1) {
        value = pick(3);
      }
      const MapValue v{value, static_cast<Lamport>(pick(6)), static_cast<PeerID>(pick(3))};
      if (pick(5) == 0) {
        ASSERT_THAT(m.apply_local_op(state_test::raw_op(idx, ID{v.peer, 0}, v.lamp,
                                                        MapSet{InternalString(key), value}),
                                     state_test::unused_op()),
                    IsOk());
        model[key] = v;
        continue;
      }
      const auto mode = static_cast<DiffMode>(pick(4));
      std::optional<MapValue> incoming = v;
      if (mode == DiffMode::kCheckout && pick(4) == 0) incoming.reset();
      if (pick(2) == 0) {
        ASSERT_THAT(m.apply_diff(delta_of({{key, incoming}}), t.ctx(mode)), IsOk());
      } else {
        m.apply_diff_and_convert(delta_of({{key, incoming}}), t.ctx(mode));
      }
      auto it = model.find(key);
      if (!incoming) {
        model.erase(key);
      } else if (mode == DiffMode::kCheckout || mode == DiffMode::kLinear || it == model.end() ||
                 IdLp{v.peer, v.lamp} >= IdLp{it->second.peer, it->second.lamp}) {
        model[key] = v;
      }
    }
    std::vector<std::pair<std::string, MapValue>> got;
    m.entries().for_each(
        [&](const InternalString& k, const MapValue& e) { got.emplace_back(k.str(), e); });
    EXPECT_EQ(got, (std::vector<std::pair<std::string, MapValue>>(model.begin(), model.end())));
    QuomMap live;
    std::vector<ContainerID> children;
    for (const auto& [k, e] : model) {
      if (!e.value) continue;
      live.emplace(k, *e.value);
      if (const ContainerID* c = e.value->get_if<ContainerID>()) children.push_back(*c);
    }
    EXPECT_EQ(m.get_value(), QuomValue(live));
    EXPECT_EQ(m.live_count(), live.size());
    EXPECT_EQ(m.get_child_containers(), children);
    for (int c = 0; c < 2 * key_count; ++c) {
      auto holder = std::find_if(model.begin(), model.end(), [&](const auto& e) {
        return e.second.value && *e.second.value == QuomValue(child(c));
      });
      EXPECT_EQ(m.contains_child(child(c)), holder != model.end()) << c;
    }
  }
}

// insert_all leaves what inserting each entry in turn leaves: entries, live count and the child
// index, with keys repeated in a batch, children replaced by values and by other children, and
// deleted keys.
TEST_F(MapStateTest, InsertAllAsEachInTurn) {
  std::mt19937 rng(41);
  auto pick = [&](unsigned n) { return rng() % n; };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    MapState all(idx);
    MapState each(idx);
    const unsigned key_count = 1 + pick(60);
    for (int batch = 0; batch < 3; ++batch) {
      std::vector<MapSet> sets;
      for (unsigned n = pick(40); n > 0; --n) {
        const unsigned key_index = pick(key_count);
        std::optional<QuomValue> value;
        if (const unsigned kind = pick(4); kind == 1) {
          value = child(static_cast<int>(2 * key_index + pick(2)));
        } else if (kind > 1) {
          value = QuomValue(static_cast<int64_t>(pick(3)));
        }
        sets.push_back({InternalString("key" + std::to_string(key_index)), value});
      }
      insert_batch_both_ways(all, each, sets, static_cast<Lamport>(pick(9)));
      expect_same_entries(all, each);
      if (::testing::Test::HasFatalFailure()) return;
      for (unsigned c = 0; c < 2 * key_count; ++c) {
        EXPECT_EQ(all.contains_child(child(static_cast<int>(c))),
                  each.contains_child(child(static_cast<int>(c))));
      }
    }
  }
}

// Batches of plain values, large and small, in key order or not, into a map that may hold a few
// children, between single writes and removals that add or take keys: what inserting each entry in
// turn leaves.
// While only batches came, the entries stay in one buffer however many there are.
TEST_F(MapStateTest, PlainBatchesAsEachInTurn) {
  std::mt19937 rng(43);
  auto pick = [&](unsigned n) { return rng() % n; };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    MapState all(idx);
    MapState each(idx);
    const unsigned key_count = 1 + pick(400);
    // Short keys; keys alike in their first eight bytes, which the batch's sort tells apart
    // whole; and keys of eight bytes or more that differ within the first eight, as a sheet's
    // cell keys do ("C12:source"), some of exactly eight ("C012:src").
    const auto key = [&] {
      const unsigned n = pick(key_count);
      const char column = static_cast<char>('A' + n % 7);
      switch (n % 4) {
        case 0:
          return InternalString("key" + std::to_string(n));
        case 1:
          return InternalString("long key " + std::to_string(n));
        case 2:
          return InternalString(fmt::format("{}{}:source", column, n));
        default:
          return InternalString(fmt::format("{}{:03}:src", column, n));
      }
    };
    for (unsigned c = pick(4); c > 0; --c) {
      const InternalString k = key();
      const MapValue held{child(static_cast<int>(c)), 1, 1};
      (void)all.insert(k, held);
      (void)each.insert(k, held);
    }
    bool only_batches = true;
    for (int step = 0; step < 5; ++step) {
      if (pick(3) == 0) {
        only_batches = false;
        const InternalString k = key();
        if (pick(2) == 0) {
          all.remove(k);
          each.remove(k);
        } else {
          const MapValue v{QuomValue(int64_t{step}), 2, 1};
          EXPECT_EQ(all.insert(k, v), each.insert(k, v));
        }
      } else {
        std::vector<MapSet> sets;
        for (unsigned n = pick(600); n > 0; --n) {
          std::optional<QuomValue> value;
          if (pick(4) != 0) value = QuomValue(static_cast<int64_t>(pick(5)));
          sets.push_back({key(), value});
        }
        // Batches in key order too (equal keys in their order), which skip the sort.
        if (pick(2) == 0) {
          std::stable_sort(sets.begin(), sets.end(),
                           [](const MapSet& a, const MapSet& b) { return a.key < b.key; });
        }
        insert_batch_both_ways(all, each, sets, static_cast<Lamport>(pick(9)));
      }
      expect_same_entries(all, each);
      if (::testing::Test::HasFatalFailure()) return;
      for (int c = 0; c < 5; ++c)
        EXPECT_EQ(all.contains_child(child(c)), each.contains_child(child(c)));
      for (int probe = 0; probe < 5; ++probe) {
        const InternalString k = key();
        EXPECT_EQ(all.get(k.str()) == nullptr, each.get(k.str()) == nullptr);
      }
      if (only_batches) {
        EXPECT_FALSE(all.entries().is_tree_form());
      }
    }
  }
}

// A new map's batch of a thousand values takes one buffer, made where the entries stay, not a
// tree node per entry.
TEST_F(MapStateTest, NewMapsBatchTakesNoNodePerEntry) {
  std::vector<MapSet> sets;
  for (int i = 999; i >= 0; --i) {
    sets.push_back({InternalString(fmt::format("k{:04}", i)), QuomValue(int64_t{i})});
  }
  MapState fresh(idx);
  const size_t before = ::quom::testing::thread_allocations();
  fresh.insert_all(sets, 0, 1);
  // The order of the sets and the one buffer the entries take.
  EXPECT_LE(::quom::testing::thread_allocations(), before + 2);
  EXPECT_EQ(fresh.live_count(), 1000u);
  ASSERT_NE(fresh.get("k0500"), nullptr);
  EXPECT_EQ(*fresh.get("k0500"), QuomValue(int64_t{500}));
  EXPECT_FALSE(fresh.entries().is_tree_form());
  // Past the most a batch leaves in one buffer, it goes into the tree, as one by one.
  std::vector<MapSet> more;
  for (size_t i = 0; i < MapEntries::kMaxBatched; ++i) {
    more.push_back({InternalString(fmt::format("m{:05}", i)), std::nullopt});
  }
  fresh.insert_all(more, 1000, 1);
  EXPECT_TRUE(fresh.entries().is_tree_form());
  EXPECT_EQ(fresh.entries().size(), 1000u + MapEntries::kMaxBatched);
  EXPECT_EQ(fresh.live_count(), 1000u);
}

// Ascending writes into a tree that holds other keys between them, passing none, a few, or more
// than the entries an insert walks from the last write before it searches: as a sorted map.
TEST(MapEntriesTest, AscendingWritesPastOtherKeysMatchASortedMap) {
  std::mt19937 rng(12);
  auto pick = [&](unsigned n) { return rng() % n; };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    MapEntries entries;
    std::map<std::string, MapValue, std::less<>> model;
    const auto key = [](unsigned n) { return fmt::format("cell{:04}", n); };
    for (unsigned n = 5 + pick(100); n > 0; --n) {
      const std::string k = key(pick(1000));
      const MapValue v{QuomValue(int64_t{0}), 0, 1};
      (void)entries.insert(InternalString(k), v);
      model[k] = v;
    }
    unsigned at = pick(50);
    for (int step = 0; step < 60 && at < 1000; ++step) {
      const std::string k = key(at);
      const MapValue v{QuomValue(int64_t{step}), static_cast<Lamport>(step), 1};
      std::optional<MapValue> old = entries.insert(InternalString(k), v);
      auto it = model.find(k);
      ASSERT_EQ(old, it == model.end() ? std::nullopt : std::optional<MapValue>(it->second));
      model[k] = v;
      // Gaps of up to 30 keys: most pass stored keys, some more than the walk takes.
      at += 1 + pick(30);
    }
    std::vector<std::pair<std::string, MapValue>> got;
    entries.for_each(
        [&](const InternalString& k, const MapValue& v) { got.emplace_back(k.str(), v); });
    ASSERT_EQ(got, (std::vector<std::pair<std::string, MapValue>>(model.begin(), model.end())));
  }
}

// A record of a few more fields than the inline four, as a deck element is, takes one buffer,
// not a tree node per field, and keeps its keys in order.
TEST(MapEntriesTest, EightFieldsTakeOneBuffer) {
  MapEntries entries;
  const std::vector<std::string> keys = {"tag", "x", "attrs", "y", "w", "html", "h", "id"};
  const size_t before = ::quom::testing::thread_allocations();
  for (const std::string& key : keys) {
    ASSERT_EQ(entries.insert(InternalString(key), MapValue{QuomValue(int64_t{1}), 1, 1}),
              std::nullopt);
  }
  EXPECT_EQ(::quom::testing::thread_allocations(), before + 1);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> got;
  entries.for_each([&](const InternalString& k, const MapValue&) { got.emplace_back(k.str()); });
  EXPECT_EQ(got, sorted);
}

// The tree form remembers the entry last written; runs of keys in order, rewrites, removals,
// copies and moves in between must all leave the entries as a plain sorted map holds them.
TEST(MapEntriesTest, WritesAfterTheLastWrittenEntryMatchASortedMap) {
  std::mt19937 rng(11);
  auto pick = [&](unsigned n) { return rng() % n; };
  MapEntries entries;
  std::map<std::string, MapValue, std::less<>> model;
  auto check = [&](const MapEntries& e) {
    std::vector<std::pair<std::string, MapValue>> got;
    e.for_each([&](const InternalString& k, const MapValue& v) { got.emplace_back(k.str(), v); });
    ASSERT_EQ(got, (std::vector<std::pair<std::string, MapValue>>(model.begin(), model.end())));
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const unsigned first = pick(40);
    const unsigned run = 1 + pick(6);
    const bool removing = pick(6) == 0;
    for (unsigned i = 0; i < run; ++i) {
      // Keys of 8 bytes or more are interned, shorter ones inline: both forms meet in one tree.
      const std::string key = (pick(2) == 0 ? "cell" : "c") + std::to_string(first + i);
      if (removing) {
        std::optional<MapValue> removed = entries.remove(key);
        auto it = model.find(key);
        ASSERT_EQ(removed.has_value(), it != model.end());
        if (it != model.end()) model.erase(it);
        continue;
      }
      const MapValue value{QuomValue(static_cast<int64_t>(step)), static_cast<Lamport>(i), 1};
      std::optional<MapValue> old = entries.insert(InternalString(key), value);
      auto it = model.find(key);
      ASSERT_EQ(old, it == model.end() ? std::nullopt : std::optional<MapValue>(it->second));
      model[key] = value;
    }
    check(entries);
    if (pick(50) == 0) {
      MapEntries copy = entries;  // written on while the original is written on too
      (void)copy.insert(InternalString("cell999"), MapValue{QuomValue(true), 0, 1});
      entries = pick(2) == 0 ? std::move(copy) : MapEntries(entries);
      if (entries.get("cell999") != nullptr) model["cell999"] = *entries.get("cell999");
      check(entries);
    }
  }
}

}  // namespace map_state_test_local
}  // namespace
}  // namespace quom
