#include "quom-internal/version/frontiers.h"

#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"

namespace quom {
namespace {
namespace frontiers_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

Frontiers many(std::vector<ID> ids) {
  return Frontiers(std::move(ids));
}

// The kind must follow from the size.
void expect_canonical(const Frontiers& f) {
  switch (f.size()) {
    case 0:
      EXPECT_TRUE(std::holds_alternative<Frontiers::Empty>(f.kind()));
      break;
    case 1:
      EXPECT_TRUE(std::holds_alternative<ID>(f.kind()));
      break;
    default:
      EXPECT_TRUE(std::holds_alternative<InternalMap>(f.kind()));
  }
}

TEST(Frontiers, PushKeepsTheLargerCounterPerPeer) {
  Frontiers f(ID{1, 7});
  f.push(ID{1, 5});
  EXPECT_EQ(f, Frontiers(ID{1, 7}));
  f.push(ID{2, 0});
  EXPECT_EQ(f, many({{1, 7}, {2, 0}}));
  expect_canonical(f);
  f.push(ID{1, 9});
  f.push(ID{2, -1});
  EXPECT_EQ(f, many({{1, 9}, {2, 0}}));
}

TEST(Frontiers, RemoveNeedsAnExactMatch) {
  Frontiers f = many({{1, 7}, {2, 0}});
  f.remove(ID{1, 6});
  EXPECT_EQ(f, many({{1, 7}, {2, 0}}));
  f.remove(ID{1, 7});
  EXPECT_EQ(f, Frontiers(ID{2, 0}));
  expect_canonical(f);
  f.remove(ID{2, 1});
  EXPECT_EQ(f, Frontiers(ID{2, 0}));
  f.remove(ID{2, 0});
  EXPECT_TRUE(f.empty());
  expect_canonical(f);
  f.remove(ID{2, 0});
  EXPECT_TRUE(f.empty());
}

TEST(Frontiers, UpdateOnNewChange) {
  Frontiers f = many({{1, 7}, {2, 0}, {4, 1}});
  f.update_frontiers_on_new_change(ID{3, 9}, many({{1, 7}, {2, 0}}));
  EXPECT_EQ(f, many({{3, 9}, {4, 1}}));

  Frontiers same = many({{1, 7}, {2, 0}});
  same.update_frontiers_on_new_change(ID{3, 9}, many({{1, 7}, {2, 0}}));
  EXPECT_EQ(same, Frontiers(ID{3, 9}));

  Frontiers from_empty;
  from_empty.update_frontiers_on_new_change(ID{1, 0}, Frontiers());
  EXPECT_EQ(from_empty, Frontiers(ID{1, 0}));

  // Typing: One frontiers that are the dependencies become the new id; a One that is not (another
  // counter, or deps on an Empty set) keeps its head beside the new id.
  Frontiers typing(ID{1, 4});
  typing.update_frontiers_on_new_change(ID{1, 5}, Frontiers(ID{1, 4}));
  EXPECT_EQ(typing, Frontiers(ID{1, 5}));
  typing.update_frontiers_on_new_change(ID{1, 6}, typing);
  EXPECT_EQ(typing, Frontiers(ID{1, 6}));
  Frontiers older_dep(ID{1, 4});
  older_dep.update_frontiers_on_new_change(ID{2, 0}, Frontiers(ID{1, 3}));
  EXPECT_EQ(older_dep, many({{1, 4}, {2, 0}}));
  Frontiers empty_deps(ID{1, 4});
  empty_deps.update_frontiers_on_new_change(ID{2, 0}, Frontiers());
  EXPECT_EQ(empty_deps, many({{1, 4}, {2, 0}}));

  // Nine or more ids take the general path, with the same result; deps may be the set itself.
  std::vector<ID> nine;
  for (PeerID p = 0; p < 9; ++p) nine.push_back(ID{p, 1});
  Frontiers big = many(nine);
  big.update_frontiers_on_new_change(ID{20, 3}, many(nine));
  EXPECT_EQ(big, Frontiers(ID{20, 3}));
  Frontiers self = many(nine);
  self.update_frontiers_on_new_change(ID{20, 3}, self);
  EXPECT_EQ(self, Frontiers(ID{20, 3}));

  // A dependency with another counter than the head it names stays.
  Frontiers stale = many({{1, 7}, {2, 0}});
  stale.update_frontiers_on_new_change(ID{2, 5}, Frontiers(ID{1, 6}));
  EXPECT_EQ(stale, many({{1, 7}, {2, 5}}));
}

TEST(Frontiers, BuildingFromIds) {
  EXPECT_TRUE(many({}).empty());
  EXPECT_EQ(many({{1, 5}, {1, 7}}), Frontiers(ID{1, 7}));
  expect_canonical(many({{1, 5}, {1, 7}}));
  EXPECT_EQ(many({{2, 1}, {1, 3}, {2, 4}, {1, 0}}), many({{1, 3}, {2, 4}}));
  std::vector<ID> ids = {{2, 1}, {1, 3}, {2, 4}};
  EXPECT_EQ(Frontiers::from_iter(ids), many(ids));
}

TEST(Frontiers, EqualityIgnoresOrderAndKindMatters) {
  Frontiers a, b;
  for (ID id : {ID{1, 2}, ID{5, 0}, ID{3, 3}}) a.push(id);
  for (ID id : {ID{3, 3}, ID{1, 2}, ID{5, 0}}) b.push(id);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.encode(), b.encode());
  EXPECT_NE(a, many({{1, 2}, {5, 0}, {3, 4}}));
  EXPECT_NE(a, many({{1, 2}, {5, 0}}));
  EXPECT_NE(Frontiers(ID{1, 2}), Frontiers(ID{1, 3}));
  EXPECT_NE(Frontiers(ID{1, 2}), Frontiers());
}

TEST(Frontiers, CopiesShareUntilWritten) {
  Frontiers a = many({{1, 2}, {2, 2}});
  Frontiers b = a;
  EXPECT_TRUE(std::get<InternalMap>(a.kind()).shares_with(std::get<InternalMap>(b.kind())));
  b.push(ID{3, 0});
  b.remove(ID{1, 2});
  EXPECT_EQ(a, many({{1, 2}, {2, 2}}));
  EXPECT_EQ(b, many({{2, 2}, {3, 0}}));
}

TEST(Frontiers, EncodeSortsByPeer) {
  EXPECT_EQ(to_hex(Frontiers().encode()), "00");
  EXPECT_EQ(to_hex(Frontiers(ID{5, -1}).encode()), "010501");
  EXPECT_EQ(to_hex(many({{2, 1}, {1, 3}}).encode()), "0201060202");
}

TEST(Frontiers, Decode) {
  struct Case {
    std::string_view name, hex;
    std::optional<Frontiers> expected;  // none: "Decode Frontiers error"
  };
  const Case kCases[] = {
      {"empty", "00", Frontiers()},
      {"one", "010501", Frontiers(ID{5, -1})},
      {"two sorted", "0201060202", many({{1, 3}, {2, 1}})},
      {"two in any order", "0202020106", many({{1, 3}, {2, 1}})},
      {"repeated peer keeps the largest counter", "0201120102", Frontiers(ID{1, 9})},
      {"trailing bytes ignored", "010102ffff", Frontiers(ID{1, 1})},
      {"no input", "", std::nullopt},
      {"peer without counter", "0105", std::nullopt},
      {"count above the ids present", "03010202", std::nullopt},
      {"counter varint too long", "0101ffffffff10", std::nullopt},
      {"forged huge count", "ffffffffffffffffff01", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = Frontiers::decode(hex_bytes(c.hex));
    if (c.expected) {
      EXPECT_THAT(got, IsOkAndHolds(*c.expected));
      if (got.ok()) expect_canonical(*got);
    } else {
      EXPECT_THAT(got, IsErr(QuomError(QuomError::DecodeError{"Decode Frontiers error"})));
    }
  }
}

TEST(Frontiers, DebugText) {
  EXPECT_EQ(Frontiers().debug_string(), "Frontiers([])");
  EXPECT_EQ(Frontiers(ID{12, 3}).debug_string(), "Frontiers([3@12])");
  EXPECT_EQ(many({{2, 1}, {1, 3}}).debug_string(), "Frontiers([3@1, 1@2])");
  EXPECT_EQ(many({{2, 1}, {1, 3}}).debug_string(true), "Frontiers([\n    3@1,\n    1@2,\n])");
}

TEST(Frontiers, RandomEditsMatchAMapModel) {
  std::mt19937 gen(11);
  Frontiers f;
  std::map<PeerID, Counter> model;
  for (int step = 0; step < 5000; ++step) {
    ID id{gen() % 6, static_cast<Counter>(gen() % 5)};
    if (gen() % 3 == 0) {
      f.remove(id);
      auto it = model.find(id.peer);
      if (it != model.end() && it->second == id.counter) model.erase(it);
    } else {
      f.push(id);
      auto [it, inserted] = model.emplace(id.peer, id.counter);
      if (!inserted) it->second = std::max(it->second, id.counter);
    }
    SCOPED_TRACE(step);
    expect_canonical(f);
    std::vector<ID> got(f.begin(), f.end()), want;
    for (auto [peer, counter] : model) want.push_back(ID{peer, counter});
    ASSERT_EQ(got, want);
    ASSERT_EQ(f.size(), model.size());
  }
}

// A new change's update against the model (drop each dependency a head equals exactly, then keep
// the larger counter of the new id's peer), on sets whose map a copy shares and on sets that own
// theirs: the copy must keep the old heads, and the result must be canonical.
TEST(Frontiers, RandomUpdatesOnNewChangesMatchAMapModel) {
  std::mt19937 gen(5);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a copy holds the map" : "the map is owned");
    Frontiers f;
    std::map<PeerID, Counter> model;
    for (int step = 0; step < 5000; ++step) {
      std::vector<ID> dep_ids;
      // Dependencies mostly name current heads, sometimes a stale counter or an unknown peer.
      for (const auto& [peer, counter] : model) {
        if (gen() % 2 == 0)
          dep_ids.push_back(ID{peer, counter - static_cast<Counter>(gen() % 4 == 0)});
      }
      if (gen() % 5 == 0) dep_ids.push_back(ID{gen() % 6, static_cast<Counter>(gen() % 5)});
      const Frontiers deps = many(dep_ids);
      const ID last{gen() % 6, static_cast<Counter>(gen() % 8)};
      const Frontiers before = f;
      const std::optional<Frontiers> copy = held ? std::optional<Frontiers>(f) : std::nullopt;
      f.update_frontiers_on_new_change(last, deps);
      for (const ID& d : deps) {
        auto it = model.find(d.peer);
        if (it != model.end() && it->second == d.counter) model.erase(it);
      }
      auto [it, inserted] = model.emplace(last.peer, last.counter);
      if (!inserted) it->second = std::max(it->second, last.counter);

      SCOPED_TRACE(::testing::Message() << "step " << step << ": " << before.debug_string()
                                        << " deps " << deps.debug_string() << " last " << last);
      expect_canonical(f);
      std::vector<ID> got(f.begin(), f.end()), want;
      for (auto [peer, counter] : model) want.push_back(ID{peer, counter});
      ASSERT_EQ(got, want);
      if (copy) {
        ASSERT_EQ(*copy, before);
      }
      // Keep the sets small enough to pass through One and Empty now and then.
      if (model.size() > 4 && gen() % 3 == 0) {
        f = Frontiers(last);
        model = {{last.peer, last.counter}};
      }
    }
  }
}

// Every kind copied and moved over every kind: the target reads as the source, a copy's source
// is unchanged, a moved-from Many is Empty (an Empty or One keeps its id), and a shared Many
// stays shared until written.
TEST(Frontiers, CopiesAndMovesBetweenEveryKind) {
  const std::vector<Frontiers> kinds = {Frontiers(), Frontiers(ID{1, 7}), many({{1, 7}, {2, 0}}),
                                        many({{3, 1}, {4, 2}, {5, 3}})};
  for (const Frontiers& source : kinds) {
    for (const Frontiers& target : kinds) {
      SCOPED_TRACE(source.debug_string() + " over " + target.debug_string());
      Frontiers copied = target;
      copied = source;
      EXPECT_EQ(copied, source);
      expect_canonical(copied);

      Frontiers from = source;
      Frontiers moved = target;
      moved = std::move(from);
      EXPECT_EQ(moved, source);
      // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from set stays valid
      EXPECT_EQ(from, source.size() > 1 ? Frontiers() : source);
      expect_canonical(moved);

      Frontiers built(std::move(moved));
      EXPECT_EQ(built, source);
      // NOLINTNEXTLINE(bugprone-use-after-move)
      EXPECT_EQ(moved, source.size() > 1 ? Frontiers() : source);

      const Frontiers& itself = copied;
      copied = itself;
      EXPECT_EQ(copied, source);
    }
  }
  Frontiers a = many({{1, 7}, {2, 0}});
  Frontiers b = a;
  b.push(ID{3, 0});
  EXPECT_EQ(a, many({{1, 7}, {2, 0}}));
  EXPECT_EQ(b, many({{1, 7}, {2, 0}, {3, 0}}));
}

}  // namespace frontiers_test_local
}  // namespace
}  // namespace quom
