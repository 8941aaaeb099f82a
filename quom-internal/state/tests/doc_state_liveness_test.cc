// Whether containers are dead, reachable or existing, and the caches of dead answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-common/mergeable.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/tests/doc_state_test_util.h"

namespace quom {
namespace {
namespace doc_state_liveness_test_local {

using doc_state_test::doc_diff;
using doc_state_test::map_set;
using doc_state_test::record;
using doc_state_test::StateDoc;
using ::quom::testing::IsOk;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(Liveness, ARootIsAliveAndAChildItsListDroppedIsDeadAndCached) {
  StateDoc d;
  const ContainerIdx text = d.root("t", ContainerType::Text);
  EXPECT_FALSE(d.state.is_deleted(text));

  const ContainerIdx list = d.root("l", ContainerType::List);
  const ContainerID map_id = d.next_child(ContainerType::Map);
  d.insert_values(list, 0, {QuomValue(map_id)});
  const ContainerIdx map = *d.arena.id_to_idx(map_id);
  const ContainerID inner_id = d.next_child(ContainerType::Text);
  d.set_key(map, "body", QuomValue(inner_id));
  const ContainerIdx inner = *d.arena.id_to_idx(inner_id);
  EXPECT_FALSE(d.state.is_deleted(map));
  EXPECT_FALSE(d.state.is_deleted(inner));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, IsEmpty()) << "alive is never cached";

  d.delete_at(list, 0);
  EXPECT_TRUE(d.state.is_deleted(map));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, UnorderedElementsAre(map));
  EXPECT_TRUE(d.state.is_deleted(map)) << "answered from the cache";
  // Below it: not cached yet, walks up to the same break, and joins the cache with the way.
  EXPECT_TRUE(d.state.is_deleted(inner));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, UnorderedElementsAre(map, inner));
  EXPECT_THAT(d.state.dead_cache.dead_under_tree_or_movable_list, IsEmpty());
  EXPECT_FALSE(d.state.get_reachable(inner_id));
  EXPECT_TRUE(d.state.does_container_exist(inner_id)) << "dead, but it exists";
}

TEST(Liveness, TreeAndMovableListAnswersGoStaleOnMovesAndTheirDiffs) {
  StateDoc d;
  const ContainerIdx movable = d.root("ml", ContainerType::MovableList);
  const ContainerIdx tree = d.root("tree", ContainerType::Tree);
  const ContainerIdx other_map = d.root("m", ContainerType::Map);
  const ContainerID child_id = d.next_child(ContainerType::Text);
  d.insert_values(movable, 0, {QuomValue(child_id)});
  const ContainerIdx child = *d.arena.id_to_idx(child_id);
  EXPECT_FALSE(d.state.is_deleted(child));
  d.delete_at(movable, 0);
  const TreeID node = d.next_node();
  ASSERT_THAT(d.tree_op(tree, TreeOp::Create{node, std::nullopt, FractionalIndex()}), IsOk());

  auto cached = [&] { return d.state.dead_cache.dead_under_tree_or_movable_list.contains(child); };
  EXPECT_TRUE(d.state.is_deleted(child));
  EXPECT_TRUE(cached());
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, IsEmpty());

  ASSERT_THAT(d.tree_op(tree, TreeOp::Move{node, std::nullopt, FractionalIndex()}), IsOk());
  EXPECT_FALSE(cached()) << "a local tree move";
  EXPECT_TRUE(d.state.is_deleted(child));
  EXPECT_TRUE(cached());

  ASSERT_THAT(
      d.state.apply_diff(doc_diff({record(other_map, map_set("k", QuomValue(true)))}, Frontiers()),
                         DiffMode::kImport),
      IsOk());
  EXPECT_TRUE(cached()) << "an imported map diff";

  ASSERT_THAT(d.state.apply_diff(doc_diff({record(movable, MovableListInnerDelta())}, Frontiers()),
                                 DiffMode::kImport),
              IsOk());
  EXPECT_FALSE(cached()) << "an imported movable-list diff";
  EXPECT_TRUE(d.state.is_deleted(child));
}

TEST(Liveness, AMergeableChildLivesByItsMarkerAndIsNeverCached) {
  StateDoc d;
  const ContainerID map_id = ContainerID::new_root("m", ContainerType::Map);
  const ContainerIdx map = d.arena.register_container(map_id);
  const ContainerID child_id = ContainerID::new_mergeable(map_id, "k", ContainerType::Text);
  const ContainerIdx child = d.arena.register_container(child_id);
  EXPECT_TRUE(is_mergeable(d.arena, child));
  EXPECT_FALSE(is_mergeable(d.arena, map));

  EXPECT_TRUE(d.state.is_deleted(child)) << "no marker yet";
  d.set_key(map, "k", mergeable_marker(map_id, "k", ContainerType::Text));
  EXPECT_FALSE(d.state.is_deleted(child));
  EXPECT_TRUE(d.state.get_reachable(child_id));
  EXPECT_EQ(d.state.get_logical_child_index(map, child_id), Index(InternalString("k")));
  // A marker for another kind, or under another key, holds nothing.
  EXPECT_FALSE(d.state.contains_logical_child(
      map, ContainerID::new_mergeable(map_id, "k", ContainerType::List)));
  EXPECT_FALSE(d.state.contains_logical_child(
      map, ContainerID::new_mergeable(map_id, "j", ContainerType::Text)));

  d.set_key(map, "k", QuomValue("plain"));
  EXPECT_TRUE(d.state.is_deleted(child));
  EXPECT_FALSE(d.state.get_reachable(child_id));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, IsEmpty());
  EXPECT_THAT(d.state.dead_cache.dead_under_tree_or_movable_list, IsEmpty());

  // A normal container below a mergeable map is not cached either.
  const ContainerID mmap_id = ContainerID::new_mergeable(map_id, "n", ContainerType::Map);
  const ContainerIdx mmap = d.arena.register_container(mmap_id);
  d.set_key(map, "n", mergeable_marker(map_id, "n", ContainerType::Map));
  const ContainerID leaf_id = d.next_child(ContainerType::List);
  d.set_key(mmap, "leaf", QuomValue(leaf_id));
  const ContainerIdx leaf = *d.arena.id_to_idx(leaf_id);
  EXPECT_FALSE(d.state.is_deleted(leaf));
  d.set_key(map, "n", QuomValue(int64_t{0}));
  EXPECT_TRUE(d.state.is_deleted(leaf));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, IsEmpty());
}

// Read from stored bytes, the marker is looked up in the map's value part: the map's state is not
// built for it.
TEST(Liveness, AMergeableChildOfAStoredMapIsFoundByItsMarkerAlone) {
  StateDoc from;
  const ContainerID map_id = ContainerID::new_root("m", ContainerType::Map);
  from.set_key(from.arena.register_container(map_id), "k",
               mergeable_marker(map_id, "k", ContainerType::Text));
  ASSERT_THAT(from.state.store.inner().flush(), IsOk());

  StateDoc d;
  ASSERT_THAT(d.state.store.inner().decode(from.state.store.inner().kv().export_all()), IsOk());
  const ContainerIdx map = d.arena.register_container(map_id);
  const ContainerID child_id = ContainerID::new_mergeable(map_id, "k", ContainerType::Text);
  EXPECT_FALSE(d.state.is_deleted(d.arena.register_container(child_id)));
  EXPECT_TRUE(d.state.is_deleted(
      d.arena.register_container(ContainerID::new_mergeable(map_id, "k", ContainerType::List))))
      << "the marker names another kind";
  const ContainerWrapper* w = d.state.store.inner().resident(map);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->state(), nullptr);
  EXPECT_TRUE(w->flushed());
}

// Received history can set a container as a value inside its own child: each of the two maps
// then holds the other as its parent, and no walk up reaches a root.
TEST(Liveness, AParentCycleIsDeadAndTheWalkEnds) {
  StateDoc d;
  const ContainerIdx root = d.root("m", ContainerType::Map);
  const ContainerID a_id = d.next_child(ContainerType::Map);
  d.set_key(root, "a", QuomValue(a_id));
  const ContainerIdx a = *d.arena.id_to_idx(a_id);
  const ContainerID b_id = d.next_child(ContainerType::Map);
  d.set_key(a, "b", QuomValue(b_id));
  const ContainerIdx b = *d.arena.id_to_idx(b_id);
  d.set_key(b, "a", QuomValue(a_id));
  ASSERT_EQ(d.arena.get_parent(a), b);
  ASSERT_EQ(d.arena.get_parent(b), a);

  EXPECT_TRUE(d.state.is_deleted(a));
  EXPECT_TRUE(d.state.is_deleted(b));
  EXPECT_FALSE(d.state.get_reachable(a_id));
  EXPECT_FALSE(d.state.get_reachable(b_id));
  EXPECT_FALSE(d.state.is_deleted(root));
}

TEST(Liveness, LogicalChildIndexByParentKind) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerIdx list = d.root("l", ContainerType::List);
  const ContainerIdx tree = d.root("tree", ContainerType::Tree);
  const ContainerIdx text = d.root("t", ContainerType::Text);
  const ContainerID in_map = d.next_child(ContainerType::Text);
  d.set_key(map, "a", QuomValue(in_map));
  d.insert_values(list, 0, {QuomValue(int64_t{1})});
  const ContainerID in_list = d.next_child(ContainerType::Map);
  d.insert_values(list, 1, {QuomValue(in_list)});
  const TreeID node = d.next_node();
  ASSERT_THAT(d.tree_op(tree, TreeOp::Create{node, std::nullopt, FractionalIndex()}), IsOk());

  EXPECT_EQ(d.state.get_logical_child_index(map, in_map), Index(InternalString("a")));
  EXPECT_EQ(d.state.get_logical_child_index(list, in_list), Index(size_t{1}));
  EXPECT_EQ(d.state.get_logical_child_index(tree, tree_meta_map_id(node)), Index(node));
  EXPECT_EQ(d.state.get_logical_child_index(text, in_map), std::nullopt);
  EXPECT_EQ(d.state.get_logical_child_index(list, in_map), std::nullopt);

  // A parent that exists nowhere holds nothing, and is not created by the question.
  const ContainerID empty_id = ContainerID::new_root("nothing", ContainerType::Map);
  const ContainerIdx empty = d.arena.register_container(empty_id);
  EXPECT_EQ(d.state.get_logical_child_index(empty, in_map), std::nullopt);
  EXPECT_FALSE(d.state.store.contains_id(empty_id));
}

TEST(Liveness, ExistenceOfRootsAndNormalIds) {
  SharedArena arena;
  Configure config;
  OpLog oplog(arena, config);  // installs the change store's creator resolver
  auto doc = std::make_shared<QuomDocInner>();
  doc->arena = arena;
  DocState state(arena, config, std::make_shared<std::atomic<PeerID>>(1), doc);

  const ContainerID plain = ContainerID::new_root("never written", ContainerType::List);
  EXPECT_TRUE(state.does_container_exist(plain));
  EXPECT_TRUE(state.get_reachable(plain));
  EXPECT_FALSE(arena.id_to_idx(plain).has_value()) << "asking registers nothing";

  const ContainerID unknown = ContainerID::new_normal(ID{3, 8}, ContainerType::Map);
  EXPECT_FALSE(state.does_container_exist(unknown));
  EXPECT_FALSE(state.get_reachable(unknown));
  EXPECT_FALSE(arena.id_to_idx(unknown).has_value());

  // A mergeable child exists once its parent's marker makes it reachable.
  const ContainerID map_id = ContainerID::new_root("m", ContainerType::Map);
  const ContainerID mergeable = ContainerID::new_mergeable(map_id, "k", ContainerType::Map);
  EXPECT_FALSE(state.does_container_exist(mergeable));
  const ContainerIdx map = arena.register_container(map_id);
  MapDelta marker;
  marker.updated.emplace(InternalString("k"),
                         MapValue{mergeable_marker(map_id, "k", ContainerType::Map), 1, 3});
  ASSERT_THAT(state.apply_diff(doc_diff({record(map, marker)}, Frontiers()), DiffMode::kImport),
              IsOk());
  EXPECT_TRUE(state.does_container_exist(mergeable));

  // A normal container placed in a live map exists with its depth known.
  const ContainerID child = ContainerID::new_normal(ID{3, 9}, ContainerType::Text);
  arena.set_parent(arena.register_container(child), map);
  EXPECT_TRUE(state.does_container_exist(child));
}

// Inside a transaction the container last found alive is remembered while the ops go to it alone;
// whatever else happens in the same transaction must be seen by the next question.
TEST(Liveness, TheAliveAnswerOfATransactionFollowsEveryLaterChange) {
  struct Case {
    std::string_view name;
    bool cells_dead, inner_dead;
  };
  const Case cases[] = {
      {"values written to cells", false, false},
      {"the sheet dropped from the list", true, true},
      {"the sheet's cells key overwritten", true, true},
      {"cells' child key overwritten", false, true},
      {"the sheet placed below cells", true, true},
      {"a sibling written, then the sheet dropped", true, true},
      {"a value written to inner", false, false},
      {"inner written, then the sheet dropped", true, true},
      {"the sheet placed below inner", true, true},
      {"a new map placed below inner, then cells' child key overwritten", false, true},
  };
  // With `inner_first`, inner was found alive too before the change: the answers known then reach
  // down to it.
  for (const bool inner_first : {false, true}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(inner_first ? "inner asked first" : "cells asked");
      StateDoc d;
      const ContainerIdx list = d.root("l", ContainerType::List);
      const ContainerID sheet_id = d.next_child(ContainerType::Map);
      d.insert_values(list, 0, {QuomValue(sheet_id)});
      const ContainerIdx sheet = *d.arena.id_to_idx(sheet_id);
      const ContainerID cells_id = d.next_child(ContainerType::Map);
      d.set_key(sheet, "cells", QuomValue(cells_id));
      const ContainerIdx cells = *d.arena.id_to_idx(cells_id);
      const ContainerID inner_id = d.next_child(ContainerType::Map);
      d.set_key(cells, "inner", QuomValue(inner_id));
      const ContainerIdx inner = *d.arena.id_to_idx(inner_id);
      d.state.in_transaction = true;
      EXPECT_FALSE(d.state.is_deleted(cells));
      d.set_key(cells, "A1:bold", QuomValue(true));
      EXPECT_FALSE(d.state.is_deleted(cells));
      if (inner_first) {
      EXPECT_FALSE(d.state.is_deleted(inner));
    }
      switch (i) {
        case 0:
          d.set_key(cells, "A1:fill", QuomValue("#FFFF00"));
          break;
        case 1:
          d.delete_at(list, 0);
          break;
        case 2:
          d.set_key(sheet, "cells", QuomValue(1));
          break;
        case 3:
          d.set_key(cells, "inner", QuomValue(1));
          break;
        case 4:
          d.set_key(cells, "loop", QuomValue(sheet_id));
          break;
        case 5:
          d.set_key(sheet, "name", QuomValue("Sheet1"));
          EXPECT_FALSE(d.state.is_deleted(cells));
          d.delete_at(list, 0);
          break;
        case 6:
          d.set_key(inner, "x", QuomValue(1));
          break;
        case 7:
          d.set_key(inner, "x", QuomValue(1));
          EXPECT_FALSE(d.state.is_deleted(inner));
          d.delete_at(list, 0);
          break;
        case 8:
          d.set_key(inner, "loop", QuomValue(sheet_id));
          break;
        case 9: {
          const ContainerID leaf_id = d.next_child(ContainerType::Map);
          d.set_key(inner, "leaf", QuomValue(leaf_id));
          EXPECT_FALSE(d.state.is_deleted(*d.arena.id_to_idx(leaf_id)));
          d.set_key(cells, "inner", QuomValue(1));
          EXPECT_TRUE(d.state.is_deleted(*d.arena.id_to_idx(leaf_id)));
          break;
        }
      }
      EXPECT_EQ(d.state.is_deleted(cells), c.cells_dead);
      EXPECT_EQ(d.state.is_deleted(inner), c.inner_dead);
    }
  }
}

}  // namespace doc_state_liveness_test_local
}  // namespace
}  // namespace quom
