// The shallow-root store and the callbacks through which the history cache reads it.
#include "quom-internal/state/container_store/gc_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/container_store/tests/store_test_util.h"

namespace quom {
namespace {
namespace gc_store_test_local {

using ::quom::testing::IsOk;
using store_test::TestDocStore;

struct ShallowRoot {
  TestDocStore t;
  ContainerIdx map = t.root("m", ContainerType::Map);
  ContainerIdx tasks = t.root("tasks", ContainerType::MovableList);
  ContainerIdx list = t.root("l", ContainerType::List);
  ContainerIdx tree = t.root("tree", ContainerType::Tree);
  std::shared_ptr<GcStore> gc;

  static constexpr TreeID kTop{3, 0}, kLeaf{3, 1}, kGone{3, 2};
  static FractionalIndex at(uint8_t b) { return FractionalIndex::from_bytes(Bytes{b}); }

  ShallowRoot() {
    t.state<MapState>(map).insert(InternalString("k"), MapValue{QuomValue(1), 4, 9});
    t.state<MapState>(map).insert(InternalString("gone"), MapValue{std::nullopt, 5, 8});
    using movable_list::Element;
    MovableListState& ml = t.state<MovableListState>(tasks);
    ml.push_inner(IdFull{2, 0, 0}, std::nullopt);
    ml.push_inner(IdFull{2, 1, 1},
                  std::pair{CompactIdLp(2, 0), Element{QuomValue("a"), {2, 0}, {}}});
    t.state<ListState>(list).insert(0, QuomValue(1), IdFull{1, 0, 0});
    TreeState& nodes = t.state<TreeState>(tree);
    EXPECT_THAT(nodes.mov(kTop, TreeParentId::Root{}, IdFull{3, 0, 0}, at(0x80), true), IsOk());
    EXPECT_THAT(nodes.mov(kLeaf, kTop, IdFull{3, 1, 1}, at(0x80), true), IsOk());
    EXPECT_THAT(nodes.mov(kGone, TreeParentId::Root{}, IdFull{3, 2, 2}, at(0x90), true), IsOk());
    EXPECT_THAT(nodes.mov(kGone, TreeParentId::Deleted{}, IdFull{3, 3, 3}, std::nullopt, true),
                IsOk());
    const Frontiers start(ID{2, 1});
    const kv::SharedBytes bytes = t.export_store(start);
    InnerStore inner(t.arena(), t.config);
    EXPECT_THAT(inner.decode(bytes), IsOk());
    gc = std::make_shared<GcStore>(start, bytes, std::move(inner), t.peer);
  }
};

TEST(GcStoreTest, CallbacksReadTheShallowRoot) {
  ShallowRoot r;
  EXPECT_EQ(r.gc->shallow_frontiers(), Frontiers(ID{2, 1}));
  SharedShallowRootStore view = GcStore::shallow_root_store(r.gc);
  auto store = view->lock();

  // Root maps: the byte code of Map with the root bit.
  const uint8_t start[] = {0x80}, end[] = {0x81};
  EXPECT_EQ(store->scan_keys(start, end), std::vector<Bytes>{r.t.id_of(r.map).to_bytes()});
  EXPECT_TRUE(store->held_containers().empty());

  auto map = store->decode_state(r.map);
  ASSERT_TRUE(map.has_value());
  ASSERT_THAT(*map, IsOk());
  const auto* entries = std::get_if<ShallowMapState>(&map->value());
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->entries.size(), 2u);
  EXPECT_EQ(entries->entries[0].first, InternalString("gone"));
  EXPECT_EQ(entries->entries[0].second, (MapValue{std::nullopt, 5, 8}));
  EXPECT_EQ(entries->entries[1].second, (MapValue{QuomValue(1), 4, 9}));

  auto tasks = store->decode_state(r.tasks);
  ASSERT_TRUE(tasks.has_value() && tasks->ok());
  const auto* list = std::get_if<ShallowMovableListState>(&tasks->value());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->elements.size(), 1u);
  EXPECT_EQ(list->elements[0].elem, (IdLp{2, 0}));
  EXPECT_EQ(list->elements[0].value, QuomValue("a"));
  EXPECT_EQ(list->elements[0].pos_item, (IdFull{2, 1, 1}));

  // The items in id order with the values of their elements; a dead item has none.
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].id, (IdFull{2, 0, 0}));
  EXPECT_EQ(list->items[0].elem, std::nullopt);
  EXPECT_EQ(list->items[0].value, QuomValue());
  EXPECT_EQ(list->items[1].id, (IdFull{2, 1, 1}));
  EXPECT_EQ(list->items[1].elem, (IdLp{2, 0}));
  EXPECT_EQ(list->items[1].value, QuomValue("a"));

  auto plain = store->decode_state(r.list);
  ASSERT_TRUE(plain.has_value() && plain->ok());
  const auto* elements = std::get_if<ShallowListState>(&plain->value());
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->elements.size(), 1u);
  EXPECT_EQ(elements->elements[0].id, (IdFull{1, 0, 0}));
  EXPECT_EQ(elements->elements[0].value, QuomValue(1));
  EXPECT_EQ(store->decode_state(r.t.root("nowhere", ContainerType::Map)), std::nullopt);

  // A tree: the live nodes depth first, then those under the deleted root.
  auto tree = store->decode_state(r.tree);
  ASSERT_TRUE(tree.has_value() && tree->ok());
  const auto* nodes = std::get_if<ShallowTreeState>(&tree->value());
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->under_root.size(), 2u);
  EXPECT_EQ(nodes->under_root[0].id, ShallowRoot::kTop);
  EXPECT_EQ(nodes->under_root[0].parent, TreeParentId(TreeParentId::Root{}));
  EXPECT_EQ(nodes->under_root[0].last_move_op, (IdFull{3, 0, 0}));
  EXPECT_EQ(nodes->under_root[1].id, ShallowRoot::kLeaf);
  EXPECT_EQ(nodes->under_root[1].parent, TreeParentId(ShallowRoot::kTop));
  EXPECT_EQ(nodes->under_root[1].position, ShallowRoot::at(0x80));
  ASSERT_EQ(nodes->under_deleted.size(), 1u);
  EXPECT_EQ(nodes->under_deleted[0].id, ShallowRoot::kGone);
  EXPECT_EQ(nodes->under_deleted[0].parent, TreeParentId(TreeParentId::Deleted{}));
  EXPECT_EQ(nodes->under_deleted[0].last_move_op, (IdFull{3, 3, 3}));

  // Decoded for change: resident, and written again by the next flush.
  EXPECT_EQ(store->held_containers(), (std::vector<ContainerIdx>{r.map, r.tasks, r.list, r.tree}));
  auto inner = r.gc->store().lock();
  EXPECT_FALSE(inner->resident(r.map)->flushed());
}

TEST(GcStoreTest, PrunedRootIsComputedOnce) {
  ShallowRoot r;
  int calls = 0;
  auto compute = [&]() -> std::optional<PrunedRootState> {
    ++calls;
    return std::nullopt;
  };
  EXPECT_EQ(r.gc->pruned_root_state(compute), std::nullopt);
  EXPECT_EQ(r.gc->pruned_root_state(compute), std::nullopt);
  EXPECT_EQ(calls, 1);
}

}  // namespace gc_store_test_local
}  // namespace
}  // namespace quom
