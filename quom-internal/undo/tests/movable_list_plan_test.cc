// Movable-list revert plans: native edits applied through the handle, identity alignment after a
// diff, and plans built from inverse records over real lists.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/undo/tests/movable_list_test_util.h"

namespace quom::undo::movable_list {
namespace {
namespace movable_list_plan_test_local {

using ::quom::testing::atoms;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::misuse;
using namespace ::quom::undo::movable_list::testing;

constexpr PeerID kPeer = 7;
const QuomError kDisappeared =
    QuomError::NotFoundError{"MovableList undo element or anchor disappeared"};

const std::vector<std::string> kSeven = {"e0", "e1", "e2", "e3", "e4", "e5", "e6"};

ContainerID map_id(Counter c) {
  return ContainerID::new_normal(ID{99, c}, ContainerType::Map);
}

Plan native(std::vector<Edit> edits) {
  return Plan(Plan::Native{std::move(edits), {}});
}

// Applies `plan` in the document's open transaction; the ops it recorded come back in `ops`.
Result<void, QuomError> apply_in_txn(const ListDoc& d, const Plan& plan, ContainerRemap& containers,
                                     ElementRemap& elements, std::vector<Op>* ops = nullptr) {
  auto slot = quom::testing::open_txn(d.doc);
  const size_t before = atoms(**slot).size();
  Result<void, QuomError> r = plan.apply_native(d.list, **slot, containers, elements);
  if (ops != nullptr) *ops = atoms(**slot, before);
  return r;
}

bool is_move(const Op& op) {
  const InnerListOp* l = op.content.as_list();
  return l != nullptr && l->get_if<InnerListOp::Move>() != nullptr;
}

TEST(MovableListPlanApply, APlaceWithoutValueIsOneMoveKeepingIdentityAndValue) {
  struct Case {
    const char* what;
    size_t from;
    std::optional<size_t> left;   // index of the left anchor
    std::optional<size_t> right;  // index of the right anchor
    size_t ends_at;
  };
  const Case cases[] = {
      {"forward from 2 to target 5 ends at 4", 2, 4, std::nullopt, 4},
      {"backward from 5 to target 2 ends at 2", 5, 1, std::nullopt, 2},
      {"only a right anchor: right before it", 1, std::nullopt, 5, 4},
      {"neither anchor: the front", 3, std::nullopt, std::nullopt, 0},
      {"already in place: nothing", 3, 2, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListDoc d({kPeer}, kSeven);
    const std::vector<CompactIdLp> ids = d.ids();
    const CompactIdLp moving = ids[c.from];
    auto id_at = [&](std::optional<size_t> i) -> std::optional<CompactIdLp> {
      if (!i) return std::nullopt;
      return ids[*i];
    };
    ContainerRemap containers;
    ElementRemap elements;
    std::vector<Op> ops;
    ASSERT_THAT(
        apply_in_txn(d, native({Edit::Place{std::nullopt, moving, id_at(c.left), id_at(c.right)}}),
                     containers, elements, &ops),
        IsOk());
    EXPECT_EQ(d.at(c.ends_at), moving);
    EXPECT_EQ(d.list.get(c.ends_at), QuomValue(kSeven[c.from]));
    EXPECT_EQ(d.list.len(), kSeven.size());
    if (c.from == c.ends_at) {
      EXPECT_TRUE(ops.empty());
    } else {
      ASSERT_EQ(ops.size(), 1u);
      EXPECT_TRUE(is_move(ops[0]));
    }
    EXPECT_TRUE(elements.empty());
  }
}

TEST(MovableListPlanApply, ReInsertionsRecordTheNewElementAndChild) {
  ListDoc d({kPeer}, {"a", "b"});
  const CompactIdLp a = d.at(0);
  const CompactIdLp old = el(50, 1), mid = el(50, 2), gone_child = el(50, 3);
  // old was re-created as mid by an earlier revert, and mid is gone too.
  ContainerRemap containers{{map_id(1), map_id(2)}};
  ElementRemap elements{{old, mid}};
  std::vector<Op> ops;
  ASSERT_THAT(
      apply_in_txn(
          d,
          native({Edit::Place{QuomValue("x"), old, a, std::nullopt},
                  Edit::Place{QuomValue(map_id(1)), gone_child, std::nullopt, std::nullopt}}),
          containers, elements, &ops),
      IsOk());
  EXPECT_EQ(d.strings(), (std::vector<std::string>{"<other>", "a", "x", "b"}));
  EXPECT_EQ(ops.size(), 2u);
  EXPECT_EQ(elements.at(old), mid);
  EXPECT_EQ(elements.at(mid), d.at(2));
  EXPECT_EQ(elements.at(gone_child), d.at(0));
  // The child is a new empty map standing for the resolved old one.
  const std::optional<ValueOrHandler> child = d.list.get_(0);
  ASSERT_TRUE(child && child->as_handler());
  const Handler& h = *child->as_handler();
  EXPECT_EQ(h.kind(), ContainerType::Map);
  EXPECT_EQ(h.get_value(), ContainerType::Map.default_value());
  EXPECT_EQ(containers.at(map_id(2)), h.id());
  EXPECT_EQ(containers.at(map_id(1)), map_id(2));

  // Re-inserting an element that is there (directly or through the table) is refused.
  for (const CompactIdLp present : {a, old}) {
    EXPECT_THAT(
        apply_in_txn(d, native({Edit::Place{QuomValue("y"), present, std::nullopt, std::nullopt}}),
                     containers, elements),
        IsErr(QuomError::TransactionError{"MovableList undo element already restored"}));
  }
  EXPECT_EQ(d.list.len(), 4u);
}

TEST(MovableListPlanApply, DeletesAndSetsFindElementsThroughTheTable) {
  ListDoc d({kPeer}, {"a", "b", "c"});
  const CompactIdLp a = d.at(0), b = d.at(1), c = d.at(2);
  const CompactIdLp old_c = el(50, 1);
  ContainerRemap containers;
  ElementRemap elements{{old_c, c}};
  std::vector<Op> ops;
  ASSERT_THAT(apply_in_txn(d, native({Edit::Delete{b}, Edit::Set{QuomValue(5), old_c}}), containers,
                           elements, &ops),
              IsOk());
  EXPECT_EQ(d.ids(), (std::vector<CompactIdLp>{a, c}));
  EXPECT_EQ(d.list.get(1), QuomValue(5));
  EXPECT_EQ(ops.size(), 2u);

  // A child value: a new container of the same kind becomes the element's value, the element
  // keeps its id. Setting the child that is there already changes nothing.
  ASSERT_THAT(
      apply_in_txn(d, native({Edit::Set{QuomValue(map_id(7)), a}}), containers, elements, &ops),
      IsOk());
  EXPECT_EQ(ops.size(), 1u);
  EXPECT_EQ(d.at(0), a);
  const std::optional<QuomValue> now = d.list.get(0);
  ASSERT_TRUE(now && now->get_if<ContainerID>());
  EXPECT_EQ(now->get_if<ContainerID>()->container_type(), ContainerType::Map);
  EXPECT_EQ(containers.at(map_id(7)), *now->get_if<ContainerID>());
  ASSERT_THAT(
      apply_in_txn(d, native({Edit::Set{QuomValue(map_id(7)), a}}), containers, elements, &ops),
      IsOk());
  EXPECT_TRUE(ops.empty());
}

TEST(MovableListPlanApply, MissingElementsAndAnchorsFailAndDetachedHandlesAreRefused) {
  ListDoc d({kPeer}, {"a", "b"});
  const CompactIdLp a = d.at(0), b = d.at(1);
  const CompactIdLp missing = el(50, 1), mapped_to_missing = el(50, 2);
  const ElementRemap table{{mapped_to_missing, missing}};
  struct Case {
    const char* what;
    Edit edit;
  };
  const Case cases[] = {
      {"Delete", Edit::Delete{missing}},
      {"Delete through the table", Edit::Delete{mapped_to_missing}},
      {"Set", Edit::Set{QuomValue(1), missing}},
      {"move", Edit::Place{std::nullopt, missing, a, std::nullopt}},
      {"left anchor", Edit::Place{std::nullopt, b, missing, std::nullopt}},
      {"right anchor", Edit::Place{QuomValue("x"), el(50, 9), std::nullopt, missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerRemap containers;
    ElementRemap elements = table;
    std::vector<Op> ops;
    EXPECT_THAT(apply_in_txn(d, native({c.edit}), containers, elements, &ops), IsErr(kDisappeared));
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(elements, table);
  }
  // Edits before the failure stay applied.
  ContainerRemap containers;
  ElementRemap elements;
  std::vector<Op> ops;
  EXPECT_THAT(
      apply_in_txn(d, native({Edit::Delete{a}, Edit::Delete{missing}}), containers, elements, &ops),
      IsErr(kDisappeared));
  EXPECT_EQ(ops.size(), 1u);
  EXPECT_EQ(d.ids(), (std::vector<CompactIdLp>{b}));

  const MovableListHandler detached = MovableListHandler::new_detached();
  auto slot = quom::testing::open_txn(d.doc);
  EXPECT_THAT(native({Edit::Delete{a}}).apply_native(detached, **slot, containers, elements),
              IsErr(misuse("with_state")));
  EXPECT_THAT(Plan(Plan::Diff{}).apply(detached, containers, elements),
              IsErr(misuse("with_state")));
  EXPECT_THAT(find_element(detached, a, elements), IsErr(misuse("with_state")));
}

TEST(MovableListPlanApply, DiffPlansAlignIdentitiesOnlyWhenTheContentMatches) {
  ListDoc d({kPeer});
  d.push("a");
  const Handler child = d.list.insert_container(1, Handler(MapHandler::new_detached())).value();
  d.push("c");
  d.commit();
  const std::vector<CompactIdLp> now = d.ids();
  const CompactIdLp o0 = el(50, 0), o1 = el(50, 1), mid = el(50, 5);
  const ContainerRemap containers{{map_id(1), child.id()}};
  auto plan = [&](std::vector<QuomValue> values, std::vector<CompactIdLp> ids) {
    Plan::Diff p;
    for (size_t i = 0; i < values.size(); ++i) {
      p.elements.push_back(Element{values[i], ids[i], i, ids[i].to_idlp(), ids[i].to_idlp()});
    }
    return Plan(std::move(p));
  };
  struct Case {
    const char* what;
    Plan plan;
    ElementRemap before;
    ElementRemap after;
  };
  const Case cases[] = {
      {"matching values, children through the container table",
       plan({"a", QuomValue(map_id(1)), "c"}, {o0, o1, now[2]}),
       {{o0, mid}},
       {{o0, mid}, {mid, now[0]}, {o1, now[1]}}},
      {"a value differs", plan({"a", QuomValue(map_id(1)), "x"}, {o0, o1, now[2]}), {}, {}},
      {"a child differs", plan({"a", QuomValue(map_id(2)), "c"}, {o0, o1, now[2]}), {}, {}},
      {"fewer elements", plan({"a", QuomValue(map_id(1))}, {o0, o1}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElementRemap elements = c.before;
    ASSERT_THAT(c.plan.apply(d.list, containers, elements), IsOk());
    EXPECT_EQ(elements, c.after);
  }
}

// The inverse of the piece `edit` makes on d's list, as the revert executor records it.
template <class F>
Inverse record_piece(ListDoc& d, ScopeMap& combined, size_t index, F&& edit) {
  const Frontiers deps = d.version();
  const Counter start = d.next_counter();
  edit();
  d.commit();
  const Frontiers after = d.version();
  const Piece piece{IdSpan{d.peer(), CounterSpan{start, d.next_counter()}}, deps};
  Result<std::vector<ScopeMap>, QuomError> s = [&] {
    auto oplog = d.doc.inner()->oplog->lock();
    return scopes(d.doc, *oplog, {piece}, combined);
  }();
  EXPECT_THAT(s, IsOk());
  const Scope scope = s->at(0).at(d.id());
  const Scope all = combined.at(d.id());
  Snapshot b = at_version(d.doc, deps,
                          [&] { return Snapshot::capture_span(d.doc, d.id(), scope, all, true); });
  Snapshot a = at_version(d.doc, after,
                          [&] { return Snapshot::capture_span(d.doc, d.id(), scope, all, false); });
  return Inverse{d.id(), deps, std::move(b), std::move(a), index};
}

Result<void, QuomError> complete(ListDoc& d, std::vector<Inverse>& inverses,
                                 const ScopeMap& combined) {
  const Frontiers latest = d.version();
  return in_slot(d.doc,
                 [&] { return complete_anchors(d.doc, inverses, combined, {}, {}, latest); });
}

TEST(MovableListPrepare, AMoveIsUndoneByOneMoveBackAndTheBatchGetsAnEmptyChildList) {
  ListDoc d({kPeer}, {"a", "b", "c", "d"});
  const std::vector<CompactIdLp> abcd = d.ids();
  ScopeMap combined;
  std::vector<Inverse> inverses{
      record_piece(d, combined, 0, [&] { EXPECT_THAT(d.list.mov(3, 0), IsOk()); })};
  ASSERT_THAT(complete(d, inverses, combined), IsOk());

  DiffBatch batch;
  PlanMap plans = prepare(d.doc, batch, std::move(inverses), {}, {}, {});
  ASSERT_EQ(plans.size(), 1u);
  const Plan::Native* plan = plans.at(d.id()).native();
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->edits,
            (std::vector<Edit>{Edit::Place{std::nullopt, abcd[3], abcd[2], std::nullopt}}));
  EXPECT_EQ(batch.order, (std::vector<ContainerID>{d.id()}));
  ASSERT_NE(batch.diffs.at(d.id()).as_list(), nullptr);
  EXPECT_EQ(batch.diffs.at(d.id()).as_list()->item_count(), 0u);

  ContainerRemap containers;
  ElementRemap elements;
  std::vector<Op> ops;
  ASSERT_THAT(apply_in_txn(d, plans.at(d.id()), containers, elements, &ops), IsOk());
  EXPECT_EQ(d.ids(), abcd);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(is_move(ops[0]));
}

// A list a, b, M (a child map holding {"k": 1}) that one piece empties.
struct EmptiedList {
  EmptiedList() {
    d.push("a");
    d.push("b");
    child = d.list.insert_container(2, Handler(MapHandler::new_detached())).value().id();
    d.commit();
    ids = d.ids();
    const Frontiers before = d.version();
    inverses.push_back(
        record_piece(d, combined, 0, [&] { EXPECT_THAT(d.list.delete_(0, 3), IsOk()); }));
    snapshots.emplace(d.id(), std::pair{size_t{0}, at_version(d.doc, before, [&] {
                                          return Snapshot::capture(d.doc, d.id());
                                        })});
    EXPECT_THAT(complete(d, inverses, combined), IsOk());
  }
  ListDoc d{{kPeer}};
  ContainerID child = map_id(0);
  std::vector<CompactIdLp> ids;
  ScopeMap combined;
  std::vector<Inverse> inverses;
  SnapshotMap snapshots;
};

TEST(MovableListPrepare, AnEmptiedListGetsANativePlanThatReplacesTheDiffPlan) {
  EmptiedList f;
  DiffBatch batch;
  PlanMap plans = prepare(f.d.doc, batch, f.inverses, f.snapshots, {}, {});
  const Plan::Native* plan = plans.at(f.d.id()).native();
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->edits,
            (std::vector<Edit>{Edit::Place{QuomValue("a"), f.ids[0], std::nullopt, std::nullopt},
                               Edit::Place{QuomValue("b"), f.ids[1], f.ids[0], std::nullopt},
                               Edit::Place{QuomValue(f.child), f.ids[2], f.ids[1], std::nullopt}}));
  EXPECT_EQ(plan->preflight.created, (std::unordered_set<ContainerID>{f.child}));
  const ListDiff* inserted = batch.diffs.at(f.d.id()).as_list();
  ASSERT_NE(inserted, nullptr);
  ASSERT_EQ(inserted->item_count(), 1u);
  const auto& values = inserted->begin()->as_replace()->value;
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(*values[0].as_value(), QuomValue(f.child));

  ContainerRemap containers;
  ElementRemap elements;
  ASSERT_THAT(apply_in_txn(f.d, plans.at(f.d.id()), containers, elements), IsOk());
  EXPECT_EQ(f.d.list.len(), 3u);
  EXPECT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements.at(f.ids[0]), f.d.at(0));
  EXPECT_EQ(containers.count(f.child), 1u);
}

TEST(MovableListPrepare, UnreachableCapturesGetNoNativePlan) {
  {
    SCOPED_TRACE("with a complete capture: the diff plan stays");
    EmptiedList f;
    f.inverses[0].after.reachable = false;
    DiffBatch batch;
    PlanMap plans = prepare(f.d.doc, batch, f.inverses, f.snapshots, {}, {});
    const Plan::Diff* plan = plans.at(f.d.id()).diff();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(ids_of(plan->elements), f.ids);
    EXPECT_EQ(plan->elements[2].value, QuomValue(f.child));
    EXPECT_TRUE(batch.empty());
  }
  {
    SCOPED_TRACE("without one: no plan at all");
    EmptiedList f;
    f.inverses[0].before.reachable = false;
    DiffBatch batch;
    EXPECT_TRUE(prepare(f.d.doc, batch, f.inverses, {}, {}, {}).empty());
    EXPECT_TRUE(batch.empty());
  }
  {
    SCOPED_TRACE("a list that is unreachable now");
    ListDoc d({kPeer});
    const MapHandler m = *d.doc.try_get_map("m");
    const Handler child =
        m.insert_container("k", Handler(MovableListHandler::new_detached())).value();
    ASSERT_THAT(child.get_if<MovableListHandler>()->insert(0, QuomValue("c")), IsOk());
    d.commit();
    Snapshot reachable;
    reachable.reachable = true;
    reachable.ids = {el(50, 1)};
    const std::vector<Inverse> inverses{Inverse{child.id(), {}, reachable, reachable, 0}};
    DiffBatch batch;
    EXPECT_EQ(prepare(d.doc, batch, inverses, {}, {}, {}).size(), 1u);
    ASSERT_THAT(m.delete_("k"), IsOk());
    d.commit();
    EXPECT_TRUE(prepare(d.doc, batch, inverses, {}, {}, {}).empty());
  }
}

TEST(MovableListPrepare, ReturnedChildrenGoIntoTheBatchEightPerItem) {
  ListDoc d({kPeer});
  Snapshot before;
  before.reachable = true;
  for (Counter k = 0; k < 10; ++k) {
    const CompactIdLp e = el(50, static_cast<Lamport>(k));
    before.elements.push_back(
        Element{QuomValue(map_id(k)), e, size_t(k), e.to_idlp(), e.to_idlp()});
    before.ids.insert(e);
  }
  Snapshot after;
  after.ids = before.ids;
  after.reachable = true;
  std::vector<Inverse> inverses{Inverse{d.id(), {}, before, after, 0}};
  DiffBatch batch;
  const ContainerID other = ContainerID::new_root("t", ContainerType::Text);
  batch.order = {other, d.id()};
  batch.diffs.emplace(other, Diff(TextDiff()));
  batch.diffs.emplace(d.id(), Diff(ListDiff().push_retain(3)));
  PlanMap plans = prepare(d.doc, batch, inverses, {}, {}, {});
  ASSERT_NE(plans.at(d.id()).native(), nullptr);
  EXPECT_EQ(plans.at(d.id()).native()->preflight.created.size(), 10u);
  EXPECT_EQ(batch.order, (std::vector<ContainerID>{other, d.id()}));
  const ListDiff* inserted = batch.diffs.at(d.id()).as_list();
  ASSERT_NE(inserted, nullptr);
  std::vector<size_t> sizes;
  std::unordered_set<ContainerID> children;
  for (const ListDiff::Item& item : *inserted) {
    ASSERT_TRUE(item.is_replace());
    EXPECT_EQ(item.as_replace()->del, 0u);
    sizes.push_back(item.as_replace()->value.size());
    for (const ValueOrHandler& v : item.as_replace()->value) {
      children.insert(*v.as_value()->get_if<ContainerID>());
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 2}));
  EXPECT_EQ(children, plans.at(d.id()).native()->preflight.created);
}

TEST(MovableListPrepare, AReCreatedListNeedsEveryLaterElementMappedOrPresent) {
  ListDoc d({kPeer}, {"a"});
  const ContainerID old = ContainerID::new_normal(ID{50, 0}, ContainerType::MovableList);
  const ContainerRemap containers{{old, d.id()}};
  const CompactIdLp lost = el(50, 3);
  Snapshot before;
  before.reachable = true;
  before.ids = {lost};
  Snapshot after = before;
  after.elements.push_back(Element{QuomValue("z"), lost, 0, lost.to_idlp(), lost.to_idlp()});
  const std::vector<Inverse> inverses{Inverse{old, {}, before, after, 0}};
  DiffBatch batch;
  EXPECT_TRUE(prepare(d.doc, batch, inverses, {}, containers, {}).empty());
  // Once the table says where the element went, the list gets a plan under the old id.
  PlanMap plans = prepare(d.doc, batch, inverses, {}, containers, {{lost, d.at(0)}});
  ASSERT_EQ(plans.count(old), 1u);
  EXPECT_EQ(plans.at(old).native()->edits, (std::vector<Edit>{Edit::Delete{d.at(0)}}));
  EXPECT_EQ(batch.order, (std::vector<ContainerID>{old}));
}

}  // namespace movable_list_plan_test_local
}  // namespace
}  // namespace quom::undo::movable_list
