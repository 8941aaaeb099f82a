#include "quom-internal/history_cache/movable_list_history_cache.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "quom-internal/history_cache/container_history_cache.h"
#include "quom-internal/history_cache/tests/history_test_util.h"

namespace quom {
namespace {
namespace movable_list_history_cache_test_local {

using history_test::list_insert;
using history_test::list_move;
using history_test::list_set;
using history_test::make_change;

const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);

// Peer 1 inserts 10, 11, 12 (elements L0@1, L1@1, L2@1); peer 2 moves L1@1 (lamport 5) and sets
// it to "x" (lamport 6); peer 3 sets it to "y" at lamport 6 too.
class MovableListHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    history_.insert(make_change(
        1, 0, 0, {list_insert(0, kList, {QuomValue(10), QuomValue(11), QuomValue(12)})}));
    history_.insert(make_change(
        2, 0, 5,
        {list_move(0, kList, IdLp{1, 1}, 1, 0), list_set(1, kList, IdLp{1, 1}, QuomValue("x"))}));
    history_.insert(make_change(3, 0, 6, {list_set(0, kList, IdLp{1, 1}, QuomValue("y"))}));
    cache_.init_cache_by_visit_all_change_slow(cache_.ensure_checkout(), false);
  }

  const MovableListHistoryCache& lists() const { return cache_.checkout()->movable_list; }

  MemChangeHistory history_;
  ContainerHistoryCache cache_{history_.source()};
};

TEST_F(MovableListHistory, LastValue) {
  struct Case {
    std::string_view name;
    IdLp elem;
    VersionVector vv;
    Lamport bound;
    std::optional<MovableListValueAt> want;
  };
  const VersionVector all{{1, 3}, {2, 2}, {3, 1}};
  const Case kCases[] = {
      {"equal lamports go to the greater peer",
       {1, 1},
       all,
       kNoLamportBound,
       MovableListValueAt{QuomValue("y"), {3, 6}}},
      {"the winner outside the version",
       {1, 1},
       {{1, 3}, {2, 2}},
       kNoLamportBound,
       MovableListValueAt{QuomValue("x"), {2, 6}}},
      {"no set in the version: the insert's value",
       {1, 1},
       {{1, 3}, {2, 1}},
       kNoLamportBound,
       MovableListValueAt{QuomValue(11), {1, 1}}},
      {"sets above the lamport bound", {1, 1}, all, 5, MovableListValueAt{QuomValue(11), {1, 1}}},
      {"never set", {1, 2}, all, kNoLamportBound, MovableListValueAt{QuomValue(12), {1, 2}}},
      {"insert outside the version", {1, 2}, {{1, 2}}, kNoLamportBound, std::nullopt},
      {"empty version", {1, 1}, {}, kNoLamportBound, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lists().last_value(c.elem, c.vv, c.bound, cache_.changes()), c.want);
  }
}

TEST_F(MovableListHistory, LastPos) {
  struct Case {
    std::string_view name;
    IdLp elem;
    VersionVector vv;
    Lamport bound;
    std::optional<IdFull> want;
  };
  const VersionVector all{{1, 3}, {2, 2}, {3, 1}};
  const Case kCases[] = {
      {"the move", {1, 1}, all, kNoLamportBound, IdFull{2, 5, 0}},
      {"the move only", {1, 1}, {{1, 3}, {2, 1}}, kNoLamportBound, IdFull{2, 5, 0}},
      {"the move outside the version: the insert",
       {1, 1},
       {{1, 3}},
       kNoLamportBound,
       IdFull{1, 1, 1}},
      {"the move above the lamport bound", {1, 1}, all, 4, IdFull{1, 1, 1}},
      {"the move at the lamport bound", {1, 1}, all, 5, IdFull{2, 5, 0}},
      {"never moved", {1, 2}, all, kNoLamportBound, IdFull{1, 2, 2}},
      {"never moved, insert outside the version", {1, 2}, {{1, 2}}, kNoLamportBound, std::nullopt},
      {"a version without the inserting peer",
       {1, 0},
       {{2, 2}, {3, 1}},
       kNoLamportBound,
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lists().last_pos(c.elem, c.vv, c.bound, cache_.changes()), c.want);
  }
}

TEST_F(MovableListHistory, ElementWithoutInsertStops) {
  EXPECT_DEATH((void)lists().last_pos(IdLp{9, 40}, {}, kNoLamportBound, cache_.changes()),
               "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_DEATH((void)lists().last_value(IdLp{9, 40}, {}, kNoLamportBound, cache_.changes()),
               "called `Option::unwrap\\(\\)` on a `None` value");
}

TEST_F(MovableListHistory, InsertsAndDeletesRecordNothing) {
  EXPECT_EQ(lists().moves().size(), 1u);
  EXPECT_EQ(lists().sets().size(), 2u);
}

TEST(MovableListHistoryCache, NonListContentStops) {
  MovableListHistoryCache lists;
  Change c = make_change(1, 0, 0, {history_test::map_set(0, kList, "k", QuomValue(1))});
  EXPECT_DEATH(lists.insert(RichOp::borrowed(c, c.ops[0], 0, 1)),
               "internal error: entered unreachable code");
}

TEST(MovableListHistoryCache, ShallowRootElements) {
  MemChangeHistory history;
  const ContainerID id = ContainerID::new_normal(ID{4, 0}, ContainerType::MovableList);
  history_test::FakeShallowRoot root(history.arena());
  root.put(id, ShallowMovableListState{{
                                           {IdLp{5, 0}, QuomValue("r"), IdFull{5, 3, 2}},
                                           {IdLp{5, 1}, QuomValue("lost"), std::nullopt},
                                       },
                                       {}});
  // A later set in the kept history.
  ContainerIdx list = history.arena().register_container(id);
  history.insert(make_change(6, 0, 8, {list_set(0, list, IdLp{5, 0}, QuomValue("later"))}));

  ContainerHistoryCache cache(history.source());
  cache.set_shallow_root_state(root.store());
  cache.init_cache_by_visit_all_change_slow(cache.ensure_checkout(), false);
  const MovableListHistoryCache& lists = cache.checkout()->movable_list;

  // The element without a list item at its position has no entries.
  EXPECT_EQ(lists.moves().size(), 1u);
  EXPECT_EQ(lists.sets().size(), 2u);
  EXPECT_EQ(lists.last_value(IdLp{5, 0}, {{5, 3}}, kNoLamportBound, cache.changes()),
            (MovableListValueAt{QuomValue("r"), {5, 3}}));
  EXPECT_EQ(lists.last_value(IdLp{5, 0}, {{5, 3}, {6, 1}}, kNoLamportBound, cache.changes()),
            (MovableListValueAt{QuomValue("later"), {6, 8}}));
  // The store lacks the placing op's change: the entry's own lamport.
  EXPECT_EQ(lists.last_pos(IdLp{5, 0}, {{5, 3}}, kNoLamportBound, cache.changes()),
            (IdFull{5, 3, 2}));
}

}  // namespace movable_list_history_cache_test_local
}  // namespace
}  // namespace quom
