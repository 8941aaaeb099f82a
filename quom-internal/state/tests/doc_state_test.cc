// The document state's two ways of change: local ops of a transaction and diffs of imports and
// checkouts, with what they register and which deletion answers they drop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/tests/doc_state_test_util.h"

namespace quom {
namespace {
namespace doc_state_test_local {

using doc_state_test::doc_diff;
using doc_state_test::kPeer;
using doc_state_test::map_set;
using doc_state_test::record;
using doc_state_test::StateDoc;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using state_test::raw_chunk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QuomValue text_value(std::string_view s) {
  return QuomValue(std::string(s));
}

RichtextRawDelta text_insert(size_t at, richtext::RichtextStateChunk chunk) {
  RichtextRawDelta d;
  if (at > 0) d.push_retain(at);
  d.push_insert(raw_chunk(std::move(chunk)));
  return d;
}

TEST(DocStateDiff, RefusedInsideATransaction) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  d.state.in_transaction = true;
  auto r = d.state.apply_diff(
      doc_diff({record(map, map_set("k", QuomValue(int64_t{1})))}, Frontiers(ID{99, 0})),
      DiffMode::kImport);
  EXPECT_THAT(r, IsErr(QuomError(QuomError::TransactionError{
                     "apply_diff should not be called in a transaction"})));
  EXPECT_EQ(to_string(r.error()),
            "Transaction error (apply_diff should not be called in a transaction)");
  EXPECT_EQ(d.state.frontiers, Frontiers());
  EXPECT_FALSE(d.state.store.contains_id(ContainerID::new_root("m", ContainerType::Map)));
  EXPECT_THAT(d.state.changed_in_txn, IsEmpty());
}

TEST(DocStateDiff, AFailedValidationChangesNothing) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerIdx text = d.root("t", ContainerType::Text);
  d.set_key(map, "k", QuomValue(int64_t{1}));
  ASSERT_THAT(d.state.apply_diff(
                  doc_diff({record(text, text_insert(0, d.chunk("ab", 0)))}, Frontiers(ID{99, 1})),
                  DiffMode::kImport),
              IsOk());
  const ContainerIdx dead_a = ContainerIdx::from_index_and_type(40, ContainerType::Map);
  const ContainerIdx dead_b = ContainerIdx::from_index_and_type(41, ContainerType::Map);
  d.state.dead_cache.dead_under_map_or_list.insert(dead_a);
  d.state.dead_cache.dead_under_tree_or_movable_list.insert(dead_b);

  RichtextRawDelta past_the_end;
  past_the_end.push_retain(5);
  auto r = d.state.apply_diff(
      doc_diff({record(map, map_set("k", QuomValue(int64_t{2})), DiffMode::kCheckout),
                record(text, past_the_end, DiffMode::kCheckout)},
               Frontiers(ID{99, 9}), EventTriggerKind::kCheckout),
      DiffMode::kCheckout);
  EXPECT_THAT(
      r,
      IsErr(QuomError(QuomError::DecodeError{"text diff retains 5 items but state only has 2"})));
  EXPECT_EQ(d.value(map), QuomValue(QuomMap{{"k", QuomValue(int64_t{1})}}));
  EXPECT_EQ(d.value(text), text_value("ab"));
  EXPECT_THAT(d.state.dead_cache.dead_under_map_or_list, ElementsAre(dead_a));
  EXPECT_THAT(d.state.dead_cache.dead_under_tree_or_movable_list, ElementsAre(dead_b));
  EXPECT_EQ(d.state.frontiers, Frontiers(ID{99, 1}));

  // A container that exists nowhere is checked against an empty one, and not created.
  const ContainerID fresh_id = ContainerID::new_root("fresh", ContainerType::Text);
  const ContainerIdx fresh = d.arena.register_container(fresh_id);
  RichtextRawDelta del;
  del.push_delete(1);
  EXPECT_THAT(
      d.state.apply_diff(doc_diff({record(fresh, del)}, Frontiers()), DiffMode::kImport),
      IsErr(QuomError(QuomError::DecodeError{"text diff deletes 1 at 0 but state only has 0"})));
  EXPECT_FALSE(d.state.store.contains_id(fresh_id));
}

TEST(DocStateDiff, DeadSetsDroppedByModeTriggerAndKinds) {
  struct Case {
    std::string_view name;
    DiffMode mode;
    EventTriggerKind by;
    std::vector<ContainerType> kinds;
    bool keeps_map_or_list;
    bool keeps_tree_or_movable_list;
  };
  const Case cases[] = {
      {"import of map diffs",
       DiffMode::kImport,
       EventTriggerKind::kImport,
       {ContainerType::Map, ContainerType::Map},
       true,
       true},
      {"import with a tree diff",
       DiffMode::kImport,
       EventTriggerKind::kImport,
       {ContainerType::Map, ContainerType::Tree},
       true,
       false},
      {"linear import with a movable-list diff",
       DiffMode::kLinear,
       EventTriggerKind::kImport,
       {ContainerType::MovableList},
       true,
       false},
      {"checkout mode",
       DiffMode::kCheckout,
       EventTriggerKind::kImport,
       {ContainerType::Map},
       false,
       false},
      {"checkout trigger",
       DiffMode::kImportGreaterUpdates,
       EventTriggerKind::kCheckout,
       {ContainerType::Map},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateDoc d;
    std::vector<InternalContainerDiff> records;
    int n = 0;
    for (ContainerType kind : c.kinds) {
      const ContainerIdx idx = d.root("c" + std::to_string(n++), kind);
      if (kind == ContainerType::Map) records.push_back(record(idx, MapDelta(), c.mode));
      if (kind == ContainerType::Tree) records.push_back(record(idx, TreeDelta(), c.mode));
      if (kind == ContainerType::MovableList) {
        records.push_back(record(idx, MovableListInnerDelta(), c.mode));
      }
    }
    const ContainerIdx x = ContainerIdx::from_index_and_type(40, ContainerType::Map);
    d.state.dead_cache.dead_under_map_or_list.insert(x);
    d.state.dead_cache.dead_under_tree_or_movable_list.insert(x);
    ASSERT_THAT(d.state.apply_diff(doc_diff(std::move(records), Frontiers(), c.by), c.mode),
                IsOk());
    EXPECT_EQ(d.state.dead_cache.dead_under_map_or_list.contains(x), c.keeps_map_or_list);
    EXPECT_EQ(d.state.dead_cache.dead_under_tree_or_movable_list.contains(x),
              c.keeps_tree_or_movable_list);
  }
}

TEST(DocStateDiff, ParentsFirstAndEqualDepthsInTheirOrder) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerID a_id = ContainerID::new_normal(ID{99, 1}, ContainerType::Text);
  const ContainerID b_id = ContainerID::new_normal(ID{99, 2}, ContainerType::Text);
  const ContainerIdx a = d.arena.register_container(a_id);
  const ContainerIdx b = d.arena.register_container(b_id);
  d.arena.set_parent(a, map);
  d.arena.set_parent(b, map);
  // Every container exists nowhere yet: the order in which the store creates them is the order
  // in which their records were applied.
  d.state.store.record_created_empty();
  MapDelta both;
  both.updated.emplace(InternalString("a"), MapValue{QuomValue(a_id), 1, 99});
  both.updated.emplace(InternalString("b"), MapValue{QuomValue(b_id), 1, 99});
  ASSERT_THAT(
      d.state.apply_diff(doc_diff({record(b, text_insert(0, d.chunk("B", 10))),
                                   record(a, text_insert(0, d.chunk("A", 11))), record(map, both)},
                                  Frontiers(ID{99, 11})),
                         DiffMode::kImport),
      IsOk());
  std::optional<std::vector<ContainerIdx>> created = d.state.store.take_created_empty();
  ASSERT_TRUE(created.has_value());
  // The map's record comes first and makes both children present, in its own order; then b's and
  // a's records find them.
  ASSERT_EQ(created->size(), 3u);
  EXPECT_EQ(created->back(), map);
  EXPECT_EQ(d.value(a), text_value("A"));
  EXPECT_EQ(d.value(b), text_value("B"));
  EXPECT_EQ(d.state.frontiers, Frontiers(ID{99, 11}));
}

TEST(DocStateDiff, ARecordOfUnknownDepthIsDroppedWithAWarning) {
  StateDoc d;
  d.arena.set_creator_resolver([](const SharedArena&, ID) -> uint8_t { return 1; });
  const ContainerIdx text = d.root("t", ContainerType::Text);
  const ContainerID lost_id = ContainerID::new_normal(ID{5, 3}, ContainerType::Map);
  const ContainerIdx lost = d.arena.register_container(lost_id);
  diag::CapturedWarnings warnings;
  ASSERT_THAT(d.state.apply_diff(doc_diff({record(text, text_insert(0, d.chunk("hi", 0))),
                                           record(lost, map_set("k", QuomValue(true)))},
                                          Frontiers(ID{99, 1})),
                                 DiffMode::kImport),
              IsOk());
  EXPECT_THAT(warnings.texts(),
              ElementsAre("Normal(Map 3@5) is not in arena. It could be a dangling container that "
                          "was deleted before the shallow start version."));
  EXPECT_EQ(d.value(text), text_value("hi"));
  EXPECT_FALSE(d.state.store.contains_id(lost_id));
  EXPECT_EQ(d.state.frontiers, Frontiers(ID{99, 1}));
}

TEST(DocStateDiff, RecordingOffAppliesAndMovesTheFrontiers) {
  StateDoc d;
  const ContainerIdx list = d.root("l", ContainerType::List);
  // As importing the change does, the op log has placed the child below the list.
  const ContainerID child = ContainerID::new_normal(ID{99, 0}, ContainerType::Map);
  d.arena.set_parent(d.arena.register_container(child), list);
  ListRawDelta insert;
  insert.push(ListRawDelta::Item::Insert{
      SliceWithId{ValueSlice::from_values(QuomList{QuomValue(child), QuomValue(int64_t{4})}),
                  std::nullopt, IdFull{99, 0, 0}}});
  ASSERT_FALSE(d.state.recorder.recording);
  ASSERT_THAT(
      d.state.apply_diff(doc_diff({record(list, insert)}, Frontiers(ID{99, 1})), DiffMode::kLinear),
      IsOk());
  EXPECT_EQ(d.state.frontiers, Frontiers(ID{99, 1}));
  EXPECT_EQ(d.value(list), QuomValue(QuomList{QuomValue(child), QuomValue(int64_t{4})}));
  EXPECT_TRUE(d.state.store.contains_id(child)) << "the created child is present";
  EXPECT_THAT(d.state.changed_in_txn, IsEmpty());
}

TEST(DocStateDiff, CreatedNodesMetaMapsHangBelowTheTreeUnlessLinkedBefore) {
  StateDoc d;
  const ContainerIdx tree = d.root("tree", ContainerType::Tree);
  const ContainerIdx other = d.root("other", ContainerType::Tree);
  const TreeID fresh{99, 0}, known{99, 1};
  const ContainerIdx known_meta = d.arena.register_container(tree_meta_map_id(known));
  d.arena.set_parent(known_meta, other);
  TreeDelta delta;
  for (TreeID node : {fresh, known}) {
    delta.diff.push_back(
        TreeDeltaItem{node, TreeInternalDiff::Create{TreeParentId::Root{}, FractionalIndex()},
                      IdFull{99, static_cast<Lamport>(node.counter), node.counter}});
  }
  ASSERT_THAT(
      d.state.apply_diff(doc_diff({record(tree, delta)}, Frontiers(ID{99, 1})), DiffMode::kImport),
      IsOk());
  EXPECT_EQ(d.arena.get_parent(*d.arena.id_to_idx(tree_meta_map_id(fresh))), tree);
  EXPECT_EQ(d.arena.get_parent(known_meta), other);
  EXPECT_TRUE(d.state.store.contains_id(tree_meta_map_id(fresh)));
}

TEST(DocStateLocal, RegistersChildrenAndNotesTransactionChanges) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerID child = d.next_child(ContainerType::List);
  d.state.in_transaction = true;
  d.set_key(map, "list", QuomValue(child));
  const std::optional<ContainerIdx> child_idx = d.arena.id_to_idx(child);
  ASSERT_TRUE(child_idx.has_value());
  EXPECT_EQ(d.arena.get_parent(*child_idx), map);
  EXPECT_TRUE(d.state.store.contains_id(child));
  EXPECT_THAT(d.state.changed_in_txn, ElementsAre(map));
  d.insert_values(*child_idx, 0, {QuomValue(int64_t{1})});
  EXPECT_EQ(d.state.changed_in_txn.size(), 2u);
  EXPECT_EQ(d.value(map), QuomValue(QuomMap{{"list", QuomValue(child)}}));
  EXPECT_EQ(d.state.frontiers, Frontiers()) << "only a commit moves it";

  d.state.in_transaction = false;
  d.state.changed_in_txn.clear();
  d.set_key(map, "x", QuomValue(int64_t{2}));
  EXPECT_THAT(d.state.changed_in_txn, IsEmpty());
}

TEST(DocStateLocal, TreeMovesDropTheTreeDeadSetAndARefusedOpKeepsItsRegistrations) {
  StateDoc d;
  const ContainerIdx tree = d.root("tree", ContainerType::Tree);
  const ContainerIdx x = ContainerIdx::from_index_and_type(40, ContainerType::Map);
  auto fill = [&] {
    d.state.dead_cache.dead_under_map_or_list.insert(x);
    d.state.dead_cache.dead_under_tree_or_movable_list.insert(x);
  };
  fill();
  const TreeID a = d.next_node();
  ASSERT_THAT(d.tree_op(tree, TreeOp::Create{a, std::nullopt, FractionalIndex()}), IsOk());
  const TreeID b = d.next_node();
  ASSERT_THAT(d.tree_op(tree, TreeOp::Create{b, a, FractionalIndex()}), IsOk());
  EXPECT_TRUE(d.state.dead_cache.dead_under_tree_or_movable_list.contains(x))
      << "a creation keeps it";
  EXPECT_TRUE(d.state.store.contains_id(tree_meta_map_id(b)));

  ASSERT_THAT(d.tree_op(tree, TreeOp::Move{b, std::nullopt, FractionalIndex()}), IsOk());
  EXPECT_FALSE(d.state.dead_cache.dead_under_tree_or_movable_list.contains(x));
  EXPECT_TRUE(d.state.dead_cache.dead_under_map_or_list.contains(x));

  // Moving a under its own child is refused; the op's registration of a's metadata map stays.
  ASSERT_THAT(d.tree_op(tree, TreeOp::Move{b, a, FractionalIndex()}), IsOk());
  const ContainerIdx a_meta = *d.arena.id_to_idx(tree_meta_map_id(a));
  d.arena.set_parent(a_meta, std::nullopt);
  auto refused = d.tree_op(tree, TreeOp::Move{a, b, FractionalIndex()});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(d.arena.get_parent(a_meta), tree);
}

}  // namespace doc_state_test_local
}  // namespace
}  // namespace quom
