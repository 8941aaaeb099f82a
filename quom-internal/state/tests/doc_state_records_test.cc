// The document state's handling of diff records before they reach the states: the depth order,
// and the children that ops and diffs create.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "quom-internal/state/created_children.h"
#include "quom-internal/state/dead_containers_cache.h"
#include "quom-internal/state/depth_order.h"

namespace quom {
namespace {
namespace doc_state_records_test_local {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ContainerID normal(Counter n, ContainerType type = ContainerType::Map) {
  return ContainerID::new_normal(ID{9, n}, type);
}

InternalContainerDiff record(ContainerIdx idx) {
  return InternalContainerDiff{idx, false, DiffVariant(), DiffMode::kCheckout, std::nullopt};
}

std::vector<ContainerIdx> order_of(const std::vector<InternalContainerDiff>& records) {
  std::vector<ContainerIdx> out;
  for (const InternalContainerDiff& r : records) out.push_back(r.idx);
  return out;
}

// A root map holding a list holding a text, and a map whose parent nobody knows.
struct DepthFixture {
  SharedArena arena;
  ContainerIdx root = arena.register_container(ContainerID::new_root("doc", ContainerType::Map));
  ContainerIdx list = arena.register_container(normal(1, ContainerType::List));
  ContainerIdx list2 = arena.register_container(normal(2, ContainerType::List));
  ContainerIdx text = arena.register_container(normal(3, ContainerType::Text));
  ContainerIdx lost = arena.register_container(normal(4));

  DepthFixture() {
    arena.set_parent(list, root);
    arena.set_parent(list2, root);
    arena.set_parent(text, list);
  }
};

TEST(DepthOrder, ParentsFirstUnknownDepthBeforeAllEqualDepthsKeepTheirOrder) {
  DepthFixture f;
  std::vector<InternalContainerDiff> records = {record(f.text), record(f.list2), record(f.root),
                                                record(f.lost), record(f.list)};
  order_by_depth(records, f.arena);
  EXPECT_THAT(order_of(records), ElementsAre(f.lost, f.root, f.list2, f.list, f.text));

  std::vector<InternalContainerDiff> one = {record(f.text)};
  order_by_depth(one, f.arena);
  EXPECT_THAT(order_of(one), ElementsAre(f.text));
}

TEST(DepthOrder, LongListsSortLikeAStableSortByDepth) {
  DepthFixture f;
  const ContainerIdx pool[] = {f.root, f.list, f.list2, f.text, f.lost};
  auto depth_key = [&](ContainerIdx idx) { return f.arena.get_depth(idx).value_or(0); };
  std::mt19937 rng(3);
  for (size_t n : {20u, 21u, 200u}) {
    SCOPED_TRACE(n);
    std::vector<InternalContainerDiff> records;
    for (size_t i = 0; i < n; ++i) {
      records.push_back(record(pool[rng() % 5]));
      records.back().mode = static_cast<DiffMode>(i % 4);  // marks the given position
    }
    std::vector<std::pair<ContainerIdx, DiffMode>> expected;
    for (const auto& r : records) expected.emplace_back(r.idx, r.mode);
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
      return depth_key(a.first) < depth_key(b.first);
    });
    order_by_depth(records, f.arena);
    std::vector<std::pair<ContainerIdx, DiffMode>> got;
    for (const auto& r : records) got.emplace_back(r.idx, r.mode);
    EXPECT_EQ(got, expected);
  }
}

TEST(CreatedChildren, InternalDiffsNameTheContainersTheyCreate) {
  const ContainerID a = normal(10), b = normal(11, ContainerType::Text), c = normal(12);

  ListRawDelta list;
  list.push(ListRawDelta::Item::Retain{1});
  list.push(ListRawDelta::Item::Insert{SliceWithId{
      ValueSlice::from_values(QuomList{QuomValue(int64_t{1}), QuomValue(a), QuomValue(b)}),
      std::nullopt, IdFull{9, 0, 20}}});
  list.push(ListRawDelta::Item::Delete{1});
  EXPECT_THAT(children_created_by(InternalDiff(list)), ElementsAre(a, b));

  MapDelta map;
  map.updated.emplace(InternalString("child"), MapValue{QuomValue(c), 1, 9});
  map.updated.emplace(InternalString("plain"), MapValue{QuomValue("x"), 1, 9});
  map.updated.emplace(InternalString("gone"), MapValue{std::nullopt, 1, 9});
  map.updated.emplace(InternalString("absent"), std::nullopt);
  EXPECT_THAT(children_created_by(InternalDiff(map)), ElementsAre(c));

  const TreeID made{7, 3}, moved{7, 4};
  TreeDelta tree;
  tree.diff.push_back(TreeDeltaItem{
      moved, TreeInternalDiff::Move{TreeParentId::Root{}, FractionalIndex()}, IdFull{7, 5, 5}});
  tree.diff.push_back(TreeDeltaItem{
      made, TreeInternalDiff::Create{TreeParentId::Root{}, FractionalIndex()}, IdFull{7, 3, 3}});
  EXPECT_THAT(children_created_by(InternalDiff(tree)),
              ElementsAre(ContainerID::new_normal(ID{7, 3}, ContainerType::Map)));

  MovableListInnerDelta movable;
  movable.elements.emplace(CompactIdLp(9, 1), ElementDelta{std::nullopt, QuomValue(a), true, {}});
  movable.elements.emplace(CompactIdLp(9, 2),
                           ElementDelta{std::nullopt, QuomValue(true), true, {}});
  EXPECT_THAT(children_created_by(InternalDiff(std::move(movable))), ElementsAre(a));

  EXPECT_THAT(children_created_by(InternalDiff(RichtextRawDelta())), IsEmpty());
  EXPECT_THAT(children_created_by(InternalDiff(UnknownInternalDiff{})), IsEmpty());
}

TEST(CreatedChildren, LocalOpsPlaceTheirChildrenUnderTheOpsContainer) {
  SharedArena arena;
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::List));
  const ContainerIdx tree =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  const ContainerID a = normal(1), b = normal(2, ContainerType::Text);

  // `a` first placed in the list, then moved into the map: the later op's link wins.
  register_children_placed_by(
      RawOp{ID{9, 1}, 1, list,
            RawListOp(
                RawListOp::Insert{QuomList{QuomValue(a), QuomValue(int64_t{5}), QuomValue(b)}, 0})},
      arena);
  EXPECT_EQ(arena.get_parent(*arena.id_to_idx(a)), list);
  EXPECT_EQ(arena.get_parent(*arena.id_to_idx(b)), list);
  register_children_placed_by(RawOp{ID{9, 3}, 3, map, MapSet{InternalString("k"), QuomValue(a)}},
                              arena);
  EXPECT_EQ(arena.get_parent(*arena.id_to_idx(a)), map);
  EXPECT_EQ(arena.get_depth(*arena.id_to_idx(a)), 2);

  // Every tree op links the node's metadata map, a move and a deletion too.
  const TreeID node{9, 4};
  register_children_placed_by(
      RawOp{ID{9, 5}, 5, tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{node}})},
      arena);
  EXPECT_EQ(arena.get_parent(*arena.id_to_idx(tree_meta_map_id(node))), tree);

  // A text insert places nothing.
  const size_t before = arena.extent().containers;
  register_children_placed_by(
      RawOp{ID{9, 6}, 6, list, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"ab", 2}, 0})},
      arena);
  EXPECT_EQ(arena.extent().containers, before);

  // The stored form names what the store must hold, in op order.
  const Op stored{
      1, list,
      InnerListOp::Insert{ValueSlice::from_values(QuomList{QuomValue(a), QuomValue(b)}), 0}};
  EXPECT_THAT(children_created_by(stored.content), ElementsAre(a, b));
}

TEST(DeadContainersCache, SetsByParentKindAndWhatClearsThem) {
  const ContainerIdx x = ContainerIdx::from_index_and_type(1, ContainerType::Map);
  const ContainerIdx y = ContainerIdx::from_index_and_type(2, ContainerType::Text);
  DeadContainersCache cache;
  EXPECT_EQ(cache.set_for_parent(ContainerType::Map), &cache.dead_under_map_or_list);
  EXPECT_EQ(cache.set_for_parent(ContainerType::List), &cache.dead_under_map_or_list);
  EXPECT_EQ(cache.set_for_parent(ContainerType::Tree), &cache.dead_under_tree_or_movable_list);
  EXPECT_EQ(cache.set_for_parent(ContainerType::MovableList),
            &cache.dead_under_tree_or_movable_list);
  EXPECT_EQ(cache.set_for_parent(ContainerType::Text), nullptr);
  EXPECT_EQ(cache.set_for_parent(ContainerType::Unknown(9)), nullptr);

  cache.dead_under_map_or_list.insert(x);
  cache.dead_under_tree_or_movable_list.insert(y);
  EXPECT_TRUE(cache.contains(x) && cache.contains(y));
  cache.clear_under_tree_or_movable_list();
  EXPECT_TRUE(cache.contains(x));
  EXPECT_FALSE(cache.contains(y));
  const size_t buckets = cache.dead_under_map_or_list.bucket_count();
  cache.clear();
  EXPECT_FALSE(cache.contains(x));
  EXPECT_EQ(cache.dead_under_map_or_list.bucket_count(), buckets) << "keeps its storage";
}

}  // namespace doc_state_records_test_local
}  // namespace
}  // namespace quom
