#include "quom-internal/history_cache/container_history_cache.h"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/container/richtext/style_op.h"
#include "quom-internal/history_cache/tests/history_test_util.h"

namespace quom {
namespace {
namespace container_history_cache_test_local {

using history_test::FakeShallowRoot;
using history_test::list_insert;
using history_test::list_set;
using history_test::make_change;
using history_test::map_set;
using history_test::tree_op;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(0, ContainerType::Map);
const ContainerIdx kList = ContainerIdx::from_index_and_type(1, ContainerType::MovableList);
const ContainerIdx kTree = ContainerIdx::from_index_and_type(2, ContainerType::Tree);
const ContainerIdx kText = ContainerIdx::from_index_and_type(3, ContainerType::Text);

// One op of every recorded kind, and a text op that no cache records.
Change mixed_change(PeerID peer, Counter counter, Lamport lamport) {
  return make_change(
      peer, counter, lamport,
      {map_set(counter, kMap, "k", QuomValue(1)), list_insert(counter + 1, kList, {QuomValue(2)}),
       list_set(counter + 2, kList, IdLp{peer, lamport + 1}, QuomValue(3)),
       tree_op(counter + 3, kTree,
               TreeOp{TreeOp::Create{TreeID{peer, counter + 3}, std::nullopt, {}}}),
       Op{counter + 4, kText, InnerListOp::StyleEnd{}}});
}

TEST(ContainerHistoryCache, ChangesFeedOnlyTheExistingParts) {
  struct Case {
    std::string_view name;
    bool checkout;
    bool import;
  };
  const Case kCases[] = {
      {"neither part", false, false},
      {"checkout only", true, false},
      {"import only", false, true},
      {"both", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemChangeHistory history;
    ContainerHistoryCache cache(history.source());
    if (c.checkout) cache.ensure_checkout();
    if (c.import) cache.ensure_import();
    cache.record_change(mixed_change(1, 0, 10));
    ASSERT_EQ(cache.checkout() != nullptr, c.checkout);
    ASSERT_EQ(cache.import() != nullptr, c.import);
    if (c.checkout) {
      EXPECT_EQ(cache.checkout()->map.entries().size(), 1u);
      EXPECT_EQ(cache.checkout()->movable_list.sets().size(), 1u);
      EXPECT_EQ(cache.checkout()->movable_list.moves().size(), 0u);
    }
    if (c.import) {
      ASSERT_EQ(cache.import()->size(), 1u);
      const auto& tree = cache.import()->at(kTree).tree;
      ASSERT_EQ(tree.size(), 1u);
      EXPECT_EQ(tree.begin()->first, (IdLp{1, 13}));
      EXPECT_EQ(tree.begin()->second.counter, 3);
    }
  }
}

TEST(ContainerHistoryCache, BuildVisitsTheStoreOnlyForCreatedParts) {
  MemChangeHistory history;
  history.insert(mixed_change(1, 0, 0));
  ContainerHistoryCache cache(history.source());

  cache.init_cache_by_visit_all_change_slow(true, true);  // neither part exists
  cache.ensure_checkout();
  cache.init_cache_by_visit_all_change_slow(false, false);
  EXPECT_EQ(history.visits(), 0u);

  cache.init_cache_by_visit_all_change_slow(true, false);
  EXPECT_EQ(history.visits(), 1u);
  EXPECT_EQ(cache.checkout()->map.entries().size(), 1u);
  EXPECT_EQ(cache.import(), nullptr);

  // The tree diff creates only the import part.
  cache.init_cache_by_visit_all_change_slow(cache.ensure_checkout(), cache.ensure_import());
  EXPECT_EQ(history.visits(), 2u);
  EXPECT_EQ(cache.import()->at(kTree).tree.size(), 1u);
  // The checkout part was not filled twice (its entries would be equal anyway, so count the
  // register: one key).
  EXPECT_EQ(cache.checkout()->map.keys().size(), 1u);
}

TEST(ContainerHistoryCache, SkipsUnknownKindsAndEmptyOps) {
  MemChangeHistory history;
  ContainerHistoryCache cache(history.source());
  cache.ensure_checkout();
  cache.ensure_import();
  const ContainerIdx unknown = ContainerIdx::from_u32(0x80000000u);  // top bit: a kind unknown
  cache.record_change(make_change(1, 0, 0,
                                  {map_set(0, unknown, "k", QuomValue(1)),
                                   Op{1, kList, DeleteSpanWithId{ID{1, 0}, DeleteSpan{0, 0}}}}));
  EXPECT_TRUE(cache.checkout()->map.entries().empty());
  EXPECT_TRUE(cache.import()->empty());
}

TEST(ContainerHistoryCache, TreeOpsReplaceUnderOneKey) {
  MemChangeHistory history;
  ContainerHistoryCache cache(history.source());
  cache.ensure_import();
  Change first = make_change(
      1, 0, 4, {tree_op(0, kTree, TreeOp{TreeOp::Create{TreeID{1, 0}, std::nullopt, {}}})});
  Change again = make_change(1, 7, 4, {tree_op(7, kTree, TreeOp{TreeOp::Delete{TreeID{1, 0}}})});
  cache.record_change(first);
  cache.record_change(again);
  const auto& tree = cache.import()->at(kTree).tree;
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.at(IdLp{1, 4}).counter, 7);
  EXPECT_TRUE(std::holds_alternative<TreeOp::Delete>(tree.at(IdLp{1, 4}).value->variant));
}

TEST(ContainerHistoryCache, TreeContainerWithoutTreeOpStops) {
  MemChangeHistory history;
  ContainerHistoryCache cache(history.source());
  cache.ensure_import();
  EXPECT_DEATH(cache.record_change(make_change(1, 0, 0, {map_set(0, kTree, "k", QuomValue(1))})),
               "called `Option::unwrap\\(\\)` on a `None` value");
}

TEST(ContainerHistoryCache, FreeAllKeepsTheShallowRootState) {
  MemChangeHistory history;
  ContainerHistoryCache cache(history.source());
  FakeShallowRoot root(history.arena());
  SharedShallowRootStore store = root.store();
  cache.set_shallow_root_state(store);
  cache.ensure_shallow_map_seeded(kMap);
  cache.free_all();
  EXPECT_EQ(cache.checkout(), nullptr);
  EXPECT_EQ(cache.import(), nullptr);
  EXPECT_EQ(cache.shallow_root_state(), store);
}

// A shallow tree: A under the deleted root with its child B, C under the root, and D, held in
// memory only, in a second tree.
class ShallowTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = history_.arena().register_container(tree_id_);
    held_ = history_.arena().register_container(held_id_);
    root_.put(tree_id_, ShallowTreeState{
                            .under_root = {{kC, TreeParentId::Root{}, position_, {5, 9, 2}}},
                            .under_deleted = {{kA, TreeParentId::Deleted{}, {}, {5, 7, 0}},
                                              {kB, kA, position_, {5, 8, 1}}},
                        });
    root_.hold(held_, held_id_,
               ShallowTreeState{.under_root = {{kD, TreeParentId::Root{}, {}, {6, 2, 0}}},
                                .under_deleted = {}});
    // Keys that are no container id, and a stored state that does not decode.
    root_.put_raw_key({0x03, 0x01});
    root_.put_raw_key({0x84});
    root_.put_undecodable(ContainerID::new_root("broken", ContainerType::Tree));
    cache_.set_shallow_root_state(root_.store());
  }

  static constexpr TreeID kA{5, 0}, kB{5, 1}, kC{5, 2}, kD{6, 0};
  const ContainerID tree_id_ = ContainerID::new_normal(ID{1, 0}, ContainerType::Tree);
  const ContainerID held_id_ = ContainerID::new_root("held", ContainerType::Tree);
  const FractionalIndex position_ = *FractionalIndex::new_index(std::nullopt, std::nullopt);
  MemChangeHistory history_;
  ContainerIdx tree_ = kTree;
  ContainerIdx held_ = kTree;
  FakeShallowRoot root_{history_.arena()};
  ContainerHistoryCache cache_{history_.source()};
};

TEST_F(ShallowTree, NodesBecomeSyntheticMoves) {
  cache_.init_cache_by_visit_all_change_slow(false, cache_.ensure_import());
  ASSERT_NE(cache_.import(), nullptr);
  const HistoryCacheForImporting& tree = cache_.import()->at(tree_);

  struct Case {
    std::string_view name;
    IdLp key;
    TreeOp want;
    Counter counter;
  };
  const Case kCases[] = {
      {"under the deleted root: a delete", {5, 7}, TreeOp{TreeOp::Delete{kA}}, 0},
      {"child of a deleted node: a create under it",
       {5, 8},
       TreeOp{TreeOp::Create{kB, kA, position_}},
       1},
      {"under the root: a create at the root level",
       {5, 9},
       TreeOp{TreeOp::Create{kC, std::nullopt, position_}},
       2},
  };
  ASSERT_EQ(tree.tree.size(), std::size(kCases));
  auto diff = tree.tree_diff_cache.lock();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tree.tree.contains(c.key));
    const GroupedTreeOpInfo& info = tree.tree.at(c.key);
    EXPECT_EQ(debug_string(*info.value), debug_string(c.want));
    EXPECT_EQ(info.counter, c.counter);
    const auto& moves = diff->moves_of(c.want.target());
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves.begin()->id, (IdFull{c.key.peer, c.key.lamport, c.counter}));
    EXPECT_TRUE(moves.begin()->effective);
    EXPECT_EQ(moves.begin()->op, info.value);
  }
  EXPECT_EQ(diff->max_lamport(), 9u);
  EXPECT_EQ(diff->vv(), (VersionVector{{5, 3}}));

  // The held tree is seeded too; the broken one has nothing.
  EXPECT_EQ(cache_.import()->at(held_).tree.size(), 1u);
  std::optional<ContainerIdx> broken =
      history_.arena().id_to_idx(ContainerID::new_root("broken", ContainerType::Tree));
  ASSERT_TRUE(broken.has_value());
  EXPECT_FALSE(cache_.import()->contains(*broken));
}

TEST_F(ShallowTree, CheckoutBuildLeavesTreesAlone) {
  cache_.init_cache_by_visit_all_change_slow(cache_.ensure_checkout(), false);
  EXPECT_EQ(cache_.import(), nullptr);
  EXPECT_TRUE(cache_.checkout()->movable_list.moves().empty());
}

TEST(TreeCacheForDiff, FirstMoveWithEqualLamportAndPeerStays) {
  TreeCacheForDiff cache;
  auto op = [](Counter parent) {
    return std::make_shared<const TreeOp>(
        TreeOp{TreeOp::Move{TreeID{1, 0}, TreeID{2, parent}, {}}});
  };
  cache.add(MoveLamportAndID{op(1), {3, 8, 4}, true});
  cache.add(MoveLamportAndID{op(2), {3, 8, 9}, false});
  cache.add(MoveLamportAndID{op(3), {2, 8, 0}, true});
  cache.add(MoveLamportAndID{op(4), {3, 2, 1}, true});
  const auto& moves = cache.moves_of(TreeID{1, 0});
  std::vector<IdFull> ids;
  for (const auto& m : moves) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<IdFull>{{3, 2, 1}, {2, 8, 0}, {3, 8, 4}}));
  EXPECT_EQ(cache.max_lamport(), 8u);
  // The ignored move still counts in the version (its id and target).
  EXPECT_EQ(cache.vv(), (VersionVector{{1, 1}, {2, 1}, {3, 10}}));
  EXPECT_TRUE(cache.moves_of(TreeID{9, 9}).empty());
}

TEST(ChangeSource, IdLpToId) {
  MemChangeHistory history;
  history.insert(make_change(1, 0, 10, {list_insert(0, kList, {QuomValue(1), QuomValue(2)})}));
  history.insert(make_change(1, 2, 20, {list_insert(2, kList, {QuomValue(3)})}));
  struct Case {
    std::string_view name;
    IdLp idlp;
    std::optional<ID> want;
  };
  const Case kCases[] = {
      {"first atom", {1, 10}, ID{1, 0}},
      {"inside the first change", {1, 11}, ID{1, 1}},
      {"below the peer's first change", {1, 9}, std::nullopt},
      {"in the gap past a change's end", {1, 12}, std::nullopt},
      {"second change", {1, 20}, ID{1, 2}},
      {"past the newest change", {1, 21}, std::nullopt},
      {"unknown peer", {2, 10}, std::nullopt},
  };
  HistoryChangeSource source = history.source();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idlp_to_id(source, c.idlp), c.want);
  }
}

TEST(ChangeSource, OpWithCounter) {
  Change c = make_change(
      1, 4, 0,
      {list_insert(4, kList, {QuomValue(1), QuomValue(2)}), map_set(6, kMap, "k", QuomValue(3))});
  ASSERT_EQ(c.ops.size(), 2u);
  struct Case {
    Counter counter;
    const Op* want;
  };
  const Case kCases[] = {
      {3, nullptr}, {4, &c.ops[0]}, {5, &c.ops[0]}, {6, &c.ops[1]}, {7, nullptr}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.counter);
    EXPECT_EQ(op_with_counter(c, k.counter), k.want);
  }
}

TEST(ContainerHistoryCache, FindListChunksInGivesTheElementsOfTheSpanInCounterOrder) {
  // In id order, as the store's shapes give them; peer 2's ids straddle the span on both sides.
  const ShallowListState list{{{IdFull{1, 9, 4}, QuomValue("other peer")},
                               {IdFull{2, 0, 0}, QuomValue(0)},
                               {IdFull{2, 5, 1}, QuomValue(1)},
                               {IdFull{2, 6, 2}, QuomValue(2)},
                               {IdFull{2, 7, 3}, QuomValue(3)}}};
  const ShallowMovableListState movable{{},
                                        {{IdFull{2, 1, 1}, IdLp{3, 8}, QuomValue("moved here")},
                                         {IdFull{2, 2, 2}, std::nullopt, QuomValue()},
                                         {IdFull{2, 3, 3}, IdLp{2, 3}, QuomValue("own")}}};
  const IdSpan span{2, CounterSpan{1, 3}};

  std::vector<SliceWithId> found = ContainerHistoryCache::find_list_chunks_in(list, span);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, (IdFull{2, 5, 1}));
  EXPECT_EQ(std::get<QuomValue>(found[0].values), QuomValue(1));
  EXPECT_EQ(found[0].elem_id, std::nullopt);
  EXPECT_EQ(found[1].id, (IdFull{2, 6, 2}));

  found = ContainerHistoryCache::find_list_chunks_in(movable, span);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].elem_id, CompactIdLp(3, 8));
  EXPECT_EQ(std::get<QuomValue>(found[0].values), QuomValue("moved here"));
  EXPECT_EQ(found[1].id, (IdFull{2, 2, 2}));
  EXPECT_EQ(found[1].elem_id, std::nullopt);  // a dead item

  EXPECT_TRUE(ContainerHistoryCache::find_list_chunks_in(ShallowMapState{}, span).empty());
  EXPECT_TRUE(
      ContainerHistoryCache::find_list_chunks_in(list, IdSpan{4, CounterSpan{0, 9}}).empty());
}

TEST(ContainerHistoryCache, FindTextChunksInCutsTheSpansChunksToItInCounterOrder) {
  AppendOnlyBytes store;
  store.push(
      "efxyab\xc3\xa9"
      "d");
  const SharedStyleOp bold = SharedStyleOp::make(
      StyleOp{3, 1, 4, InternalString("bold"), true, TextStyleInfoFlag::from_byte(0x84)});
  // In document order: peer 1's later chunk first, a style anchor and peer 2's text between.
  const ShallowTextState text{{
      richtext::RichtextStateChunk{richtext::TextChunk(store.slice(0, 2), IdFull{1, 8, 6})},
      richtext::RichtextStateChunk::anchor(bold, richtext::AnchorType::kStart),
      richtext::RichtextStateChunk{richtext::TextChunk(store.slice(2, 4), IdFull{2, 0, 0})},
      richtext::RichtextStateChunk{richtext::TextChunk(store.slice(4, 9), IdFull{1, 0, 0})},
  }};
  struct Want {
    std::string_view text;
    IdFull id;
  };
  struct Case {
    std::string_view name;
    IdSpan span;
    std::vector<Want> want;
  };
  const Case kCases[] = {
      {"both chunks, cut at either end",
       IdSpan{1, CounterSpan{1, 7}},
       {{"b\xc3\xa9"
         "d",
         IdFull{1, 1, 1}},
        {"e", IdFull{1, 8, 6}}}},
      {"inside one chunk, by code points",
       IdSpan{1, CounterSpan{2, 3}},
       {{"\xc3\xa9", IdFull{1, 2, 2}}}},
      {"a whole chunk", IdSpan{1, CounterSpan{6, 8}}, {{"ef", IdFull{1, 8, 6}}}},
      {"the ids between the chunks", IdSpan{1, CounterSpan{4, 6}}, {}},
      {"another peer", IdSpan{2, CounterSpan{0, 9}}, {{"xy", IdFull{2, 0, 0}}}},
      {"a peer without text", IdSpan{3, CounterSpan{0, 9}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<richtext::TextChunk> found =
        ContainerHistoryCache::find_text_chunks_in(text, c.span);
    ASSERT_EQ(found.size(), c.want.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].text(), c.want[i].text);
      EXPECT_EQ(found[i].id(), c.want[i].id);
    }
  }
}

}  // namespace container_history_cache_test_local
}  // namespace
}  // namespace quom
