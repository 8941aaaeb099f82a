#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace list_handler_test_local {

using ::quom::testing::atoms;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::misuse;
using ::quom::testing::open_txn;

MovableListHandler movable(const QuomDoc& doc, const char* name = "l") {
  return *doc.try_get_movable_list(name);
}

ListHandler plain(const QuomDoc& doc, const char* name = "p") {
  Handler h = Handler::new_attached(ContainerID::new_root(name, ContainerType::List), doc);
  return *h.get_if<ListHandler>();
}

template <class L>
void fill(const L& list, const std::vector<std::string>& values) {
  for (const std::string& v : values) ASSERT_THAT(list.insert(list.len(), QuomValue(v)), IsOk());
}

const InnerListOp& list_op(const Op& op) {
  const InnerListOp* l = op.content.as_list();
  EXPECT_NE(l, nullptr);
  return *l;
}

// ---- Movable list ----------------------------------------------------------------------------

TEST(MovableListHandler, InsertBoundsAndValueChecks) {
  QuomDoc doc;
  const MovableListHandler list = movable(doc);
  fill(list, {"a", "b"});
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const int64_t start = txn.next_counter;
  EXPECT_OOB(list.insert_with_txn(txn, 3, QuomValue(1)), 3, 2);
  const QuomValue deep(QuomList{QuomValue(
      QuomList{QuomValue(QuomList{QuomValue(ContainerID::new_root("t", ContainerType::Text))})})});
  EXPECT_TRUE(list.insert_with_txn(txn, 0, deep).error().is<QuomError::ArgErr>());
  EXPECT_EQ(txn.next_counter, start);
  ASSERT_THAT(list.insert_with_txn(txn, 2, QuomValue("c")), IsOk());
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), QuomValue("b"), QuomValue("c")}));
}

// A movable list whose items are a b D c D d D e f (D: no element stands there, as concurrent
// moves leave them), built into the state directly.
void build_with_dead_items(const MovableListHandler& list) {
  const BasicHandler& a = *list.attached();
  auto state = a.doc.inner()->state->lock();
  MovableListState* s = state->store.get_or_create_mut(a.idx).as<MovableListState>();
  ASSERT_NE(s, nullptr);
  const PeerID peer = 77;
  Lamport lamport = 0;
  for (const char* v : {"a", "b", "", "c", "", "d", "", "e", "f"}) {
    const IdFull item{peer, lamport, static_cast<Counter>(lamport)};
    std::optional<std::pair<CompactIdLp, movable_list::Element>> elem;
    if (*v != '\0') {
      elem.emplace(CompactIdLp(peer, lamport),
                   movable_list::Element{QuomValue(v), item.idlp(), item.idlp()});
    }
    s->push_inner(item, std::move(elem));
    ++lamport;
  }
  s->check_invariants();
}

TEST(MovableListHandler, DeleteRecordsOpIndexesLessTheEarlierDeletes) {
  QuomDoc doc;
  const MovableListHandler list = movable(doc);
  build_with_dead_items(list);
  ASSERT_EQ(list.len(), 6u);
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  // c, d, e stand at visible 2, 3, 4 and op indexes 3, 5, 7.
  ASSERT_THAT(list.delete_with_txn(txn, 2, 3), IsOk());
  const std::vector<Op> ops = atoms(txn);
  ASSERT_EQ(ops.size(), 3u);
  const std::vector<int64_t> expected_pos = {3 - 0, 5 - 1, 7 - 2};
  const std::vector<Counter> expected_item = {3, 5, 7};
  for (size_t k = 0; k < 3; ++k) {
    const auto* del = list_op(ops[k]).get_if<DeleteSpanWithId>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->span.pos, expected_pos[k]) << k;
    EXPECT_EQ(del->span.signed_len, 1) << k;
    EXPECT_EQ(del->id_start, (ID{77, expected_item[k]})) << k;
  }
  // Every hint carries the visible start; the three merge into one span there.
  const std::vector<EventHint>& hints = txn.event_hints.at(list.attached()->idx);
  ASSERT_EQ(hints.size(), 1u);
  const auto* hint = hints[0].get_if<EventHint::DeleteList>();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->span.pos, 2);
  EXPECT_EQ(hint->span.signed_len, 3);
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), QuomValue("b"), QuomValue("f")}));
}

TEST(MovableListHandler, EmptyDeletesAndMovesRecordNothingAndBoundsReportTheirPosition) {
  QuomDoc doc;
  const MovableListHandler list = movable(doc);
  fill(list, {"a", "b", "c"});
  {
    auto slot = open_txn(doc);
    Transaction& txn = **slot;
    const int64_t start = txn.next_counter;
    EXPECT_THAT(list.delete_with_txn(txn, 100, 0), IsOk());
    EXPECT_THAT(list.move_with_txn(txn, 100, 100), IsOk());
    EXPECT_OOB(list.move_with_txn(txn, 5, 0), 5, 3);
    EXPECT_OOB(list.move_with_txn(txn, 0, 5), 5, 3);
    EXPECT_OOB(list.delete_with_txn(txn, 2, 2), 4, 3);
    EXPECT_OOB(list.delete_with_txn(txn, 1, std::numeric_limits<size_t>::max()),
               std::numeric_limits<size_t>::max(), 3);
    EXPECT_OOB(list.set_with_txn(txn, 3, QuomValue(1)), 3, 3);
    EXPECT_EQ(txn.next_counter, start);
    // Setting the value an element already has still records a set.
    ASSERT_THAT(list.set_with_txn(txn, 1, QuomValue("b")), IsOk());
    EXPECT_EQ(txn.next_counter, start + 1);
    const std::vector<Op> ops = atoms(txn);
    const auto* set = list_op(ops.back()).get_if<InnerListOp::Set>();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->value, QuomValue("b"));
  }
  // Detached: the local vector's bounds.
  const MovableListHandler local = MovableListHandler::new_detached();
  fill(local, {"a", "b", "c"});
  EXPECT_OOB(local.delete_(7, 0), 7, 3);
  EXPECT_THAT(local.delete_(3, 0), IsOk());
  EXPECT_THAT(local.mov(2, 2), IsOk());
  EXPECT_OOB(local.mov(3, 3), 3, 3);
  EXPECT_OOB(local.mov(0, 3), 3, 3);
  ASSERT_THAT(local.mov(0, 2), IsOk());
  EXPECT_EQ(local.get_value(), QuomValue(QuomList{QuomValue("b"), QuomValue("c"), QuomValue("a")}));
  ASSERT_THAT(local.delete_(0, 2), IsOk());
  EXPECT_EQ(local.get_value(), QuomValue(QuomList{QuomValue("a")}));
}

TEST(MovableListHandler, MoveRecordsOpIndexesTakenBeforeTheMove) {
  QuomDoc doc;
  const MovableListHandler list = movable(doc);
  fill(list, {"a", "b", "c"});
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const size_t first = atoms(txn).size();
  ASSERT_THAT(list.move_with_txn(txn, 0, 2), IsOk());
  std::vector<Op> ops = atoms(txn, first);
  ASSERT_EQ(ops.size(), 1u);
  const auto* mv = list_op(ops[0]).get_if<InnerListOp::Move>();
  ASSERT_NE(mv, nullptr);
  EXPECT_EQ(mv->from, 0u);
  EXPECT_EQ(mv->to, 2u);
  const EventHint& hint = txn.event_hints.at(list.attached()->idx).back();
  const auto* h = hint.get_if<EventHint::Move>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->value, QuomValue("a"));
  EXPECT_EQ(h->from, 0u);
  EXPECT_EQ(h->to, 2u);
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("b"), QuomValue("c"), QuomValue("a")}));
  ASSERT_THAT(list.insert_with_txn(txn, 3, QuomValue("d")), IsOk());
  ops = atoms(txn, first + 1);
  ASSERT_EQ(ops.size(), 1u);
  const auto* ins = list_op(ops[0]).get_if<InnerListOp::Insert>();
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->pos, 3u);
  // Moving towards the front ends at the target as well.
  ASSERT_THAT(list.move_with_txn(txn, 3, 0), IsOk());
  EXPECT_EQ(list.get_value(),
            QuomValue(QuomList{QuomValue("d"), QuomValue("b"), QuomValue("c"), QuomValue("a")}));
}

TEST(MovableListHandler, DetachedHandlesRefuseTransactionFormsAfterTheirChecks) {
  const MovableListHandler list = MovableListHandler::new_detached();
  EXPECT_EQ(list.id(),
            ContainerID::new_normal(ID{18446744073709551615ull, 0}, ContainerType::MovableList));
  fill(list, {"a", "b"});
  QuomDoc doc;
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  EXPECT_THAT(list.insert_with_txn(txn, 2, QuomValue(1)), IsErr(misuse("with_state")));
  EXPECT_THAT(list.insert_container_with_txn(txn, 0, MapHandler::new_detached()),
              IsErr(misuse("with_state")));
  EXPECT_THAT(list.delete_with_txn(txn, 0, 2), IsErr(misuse("with_state")));
  EXPECT_THAT(list.move_with_txn(txn, 0, 1), IsErr(misuse("with_state")));
  EXPECT_THAT(list.set_with_txn(txn, 1, QuomValue(1)), IsErr(misuse("inner_state")));
  EXPECT_THAT(list.contains_child(ContainerID::new_root("x", ContainerType::Map)),
              IsErr(misuse("with_state")));
  // The checks come first.
  EXPECT_OOB(list.insert_with_txn(txn, 3, QuomValue(1)), 3, 2);
  EXPECT_OOB(list.move_with_txn(txn, 2, 0), 2, 2);
  EXPECT_OOB(list.set_with_txn(txn, 2, QuomValue(1)), 2, 2);
  EXPECT_EQ(list.get_cursor(0, Side::kMiddle), std::nullopt);
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), QuomValue("b")}));
}

TEST(MovableListHandler, ReadsOfChildrenAndCursors) {
  QuomDoc doc;
  const MovableListHandler list = movable(doc);
  const ContainerID lid = list.id();
  EXPECT_EQ(list.get_cursor(0, Side::kMiddle), (Cursor{std::nullopt, lid, Side::kLeft, 0}));
  EXPECT_EQ(list.get_cursor(0, Side::kRight), (Cursor{std::nullopt, lid, Side::kRight, 0}));
  fill(list, {"a"});
  Result<Handler, QuomError> child = list.insert_container(1, MapHandler::new_detached());
  ASSERT_THAT(child, IsOk());
  EXPECT_EQ(list.get_(2), std::nullopt);
  EXPECT_EQ(list.get(1), QuomValue(child.value().id()));
  const std::optional<ValueOrHandler> h = list.get_(1);
  ASSERT_TRUE(h && h->is_handler());
  EXPECT_EQ(*h->as_handler(), child.value());
  EXPECT_TRUE(h->as_handler()->doc() == doc);
  EXPECT_THAT(list.contains_child(child.value().id()), ::quom::testing::IsOkAndHolds(true));
  EXPECT_THAT(list.contains_child(ContainerID::new_root("x", ContainerType::Map)),
              ::quom::testing::IsOkAndHolds(false));
  EXPECT_EQ(list.get_cursor(2, Side::kLeft), (Cursor{std::nullopt, lid, Side::kRight, 2}));
  const std::optional<Cursor> c = list.get_cursor(1, Side::kLeft);
  ASSERT_TRUE(c && c->id);
  EXPECT_EQ(c->side, Side::kLeft);
  EXPECT_EQ(c->origin_pos, 1u);
  // The cursor names the list item the child's insert made.
  EXPECT_EQ(c->id->counter, child.value().id().as_normal()->counter);
}

TEST(MovableListHandler, AttachRecordsTheValueThenTheChildThenItsContent) {
  QuomDoc doc;
  const MapHandler root = *doc.try_get_map("m");
  const MovableListHandler local = MovableListHandler::new_detached();
  ASSERT_THAT(local.insert(0, QuomValue("v")), IsOk());
  const MapHandler child = MapHandler::new_detached();
  ASSERT_THAT(local.insert_container(1, child), IsOk());
  ASSERT_THAT(child.insert("k", QuomValue(1)), IsOk());  // after the insert: still copied
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const size_t first = atoms(txn).size();
  const int64_t c0 = txn.next_counter;
  Result<Handler, QuomError> attached = root.insert_container_with_txn(txn, "list", local);
  ASSERT_THAT(attached, IsOk());
  const std::vector<Op> ops = atoms(txn, first);
  ASSERT_EQ(ops.size(), 4u);  // the map set, the value, the child map, its entry
  EXPECT_NE(ops[0].content.as_map(), nullptr);
  const auto* v = list_op(ops[1]).get_if<InnerListOp::Insert>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pos, 0u);
  EXPECT_EQ(v->slice.values()[0], QuomValue("v"));
  const auto* m = list_op(ops[2]).get_if<InnerListOp::Insert>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pos, 1u);
  const ContainerID child_id =
      ContainerID::new_normal(ID{txn.peer, static_cast<Counter>(c0 + 2)}, ContainerType::Map);
  EXPECT_EQ(m->slice.values()[0], QuomValue(child_id));
  EXPECT_EQ(ops[2].counter, c0 + 2);
  ASSERT_NE(ops[3].content.as_map(), nullptr);
  EXPECT_EQ(ops[3].content.as_map()->key, InternalString("k"));
  const MovableListHandler& copy = *attached.value().get_if<MovableListHandler>();
  EXPECT_EQ(copy.get(1), QuomValue(child_id));
  EXPECT_FALSE(child.inner.is_attached());
  EXPECT_EQ(local.len(), 2u);
}

// ---- Plain list ------------------------------------------------------------------------------

TEST(ListHandler, InsertChecksThePositionBeforeTheDetachedCheck) {
  QuomDoc doc;
  const ListHandler list = plain(doc);
  fill(list, {"a", "b"});
  const ListHandler local = ListHandler::new_detached();
  fill(local, {"a"});
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const int64_t start = txn.next_counter;
  EXPECT_OOB(list.insert_with_txn(txn, 3, QuomValue(1)), 3, 2);
  EXPECT_OOB(local.insert_with_txn(txn, 2, QuomValue(1)), 2, 1);
  EXPECT_THAT(local.insert_with_txn(txn, 1, QuomValue(1)), IsErr(misuse("inner_state")));
  EXPECT_THAT(local.delete_with_txn(txn, 0, 1), IsErr(misuse("inner_state")));
  EXPECT_THAT(local.insert_container_with_txn(txn, 0, MapHandler::new_detached()),
              IsErr(misuse("inner_state")));
  EXPECT_THAT(list.delete_with_txn(txn, 50, 0), IsOk());
  EXPECT_EQ(txn.next_counter, start);
  ASSERT_THAT(list.insert_with_txn(txn, 2, QuomValue("c")), IsOk());
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), QuomValue("b"), QuomValue("c")}));
}

TEST(ListHandler, DeleteRecordsOneOpPerElementAtTheRangeStart) {
  QuomDoc doc;
  const ListHandler list = plain(doc);
  std::vector<ID> ids;
  {
    auto slot = open_txn(doc);
    Transaction& txn = **slot;
    for (const char* v : {"a", "b", "c", "d", "e"}) {
      ids.push_back(ID{txn.peer, static_cast<Counter>(txn.next_counter)});
      ASSERT_THAT(list.insert_with_txn(txn, list.len(), QuomValue(v)), IsOk());
    }
  }
  EXPECT_EQ(list.get_cursor(0, Side::kMiddle)->id, ids[0]);
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const size_t first = atoms(txn).size();
  ASSERT_THAT(list.delete_with_txn(txn, 1, 3), IsOk());
  const std::vector<Op> ops = atoms(txn, first);
  ASSERT_EQ(ops.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const auto* del = list_op(ops[k]).get_if<DeleteSpanWithId>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->span.pos, 1) << k;
    EXPECT_EQ(del->id_start, ids[1 + k]) << k;
  }
  EXPECT_EQ(list.get_value(), QuomValue(QuomList{QuomValue("a"), QuomValue("e")}));
  EXPECT_EQ(list.get_cursor(5, Side::kLeft), (Cursor{std::nullopt, list.id(), Side::kRight, 2}));
}

TEST(ListHandler, DetachedChildInsertsKeepTheChildDetached) {
  const ListHandler local = ListHandler::new_detached();
  const MapHandler child = MapHandler::new_detached();
  Result<Handler, QuomError> got = local.insert_container(0, child);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got.value(), Handler(child));
  EXPECT_FALSE(got.value().is_attached());
  EXPECT_OOB(local.insert_container(2, MapHandler::new_detached()), 2, 1);
  EXPECT_THAT(local.insert_container(0, local),
              IsErr(QuomError::ArgErr{"A detached container cannot contain itself"}));
  ASSERT_THAT(child.insert("k", QuomValue(1)), IsOk());
  // Attached into a document, the copy carries what the child holds now.
  QuomDoc doc;
  const ListHandler list = plain(doc);
  Result<Handler, QuomError> copy = list.insert_container(0, local);
  ASSERT_THAT(copy, IsOk());
  const ListHandler& l = *copy.value().get_if<ListHandler>();
  const std::optional<ValueOrHandler> c = l.get_(0);
  ASSERT_TRUE(c && c->is_handler());
  EXPECT_EQ(c->as_handler()->get_value(), QuomValue(QuomMap{{"k", QuomValue(1)}}));
  // An attached list of the same document is copied into an independent container.
  Result<Handler, QuomError> again = list.insert_container(1, Handler(l));
  ASSERT_THAT(again, IsOk());
  const ListHandler& l2 = *again.value().get_if<ListHandler>();
  EXPECT_NE(l2.id(), l.id());
  EXPECT_NE(l2.get(0), l.get(0));
  EXPECT_EQ(l2.get_(0)->as_handler()->get_value(), QuomValue(QuomMap{{"k", QuomValue(1)}}));
}

}  // namespace list_handler_test_local
}  // namespace
}  // namespace quom
