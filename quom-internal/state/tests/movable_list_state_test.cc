#include "quom-internal/state/movable_list_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-common/error.h"
#include "quom-delta/delta_rope_builder.h"
#include "quom-internal/state/list_diff_chunks.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace movable_list_state_test_local {

using ::quom::testing::IsOk;
using state_test::apply_list_diff;
using state_test::child;
using state_test::TestDoc;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ListItem = movable_list::ListItem;
using Element = movable_list::Element;
using Item = Delta<IdFullList>::Item;
using Builder = delta::DeltaRopeBuilder<ListDiffChunk, delta::ListDeltaMeta>;

CompactIdLp elem_id(PeerID peer, Lamport lamport) {
  return CompactIdLp(peer, lamport);
}

// Makes local ops of one peer with consecutive counters and Lamport timestamps.
struct LocalEditor {
  MovableListState& list;
  PeerID peer = 1;
  Counter counter = 0;
  Lamport lamport = 0;

  IdFull apply(RawListOp content, size_t atoms) {
    const IdFull id{peer, lamport, counter};
    const RawOp raw{ID{peer, counter}, lamport, list.idx(), RawOpContent(std::move(content))};
    EXPECT_THAT(list.apply_local_op(raw, state_test::unused_op()), IsOk());
    counter += static_cast<Counter>(atoms);
    lamport += static_cast<Lamport>(atoms);
    return id;
  }
  IdFull insert(size_t pos, QuomList values) {
    const size_t n = values.size();
    return apply(RawListOp::Insert{std::move(values), pos}, n);
  }
  void del(int64_t pos, int64_t signed_len) {
    apply(DeleteSpanWithId{ID{peer, counter}, DeleteSpan{pos, signed_len}},
          static_cast<size_t>(std::abs(signed_len)));
  }
  IdFull move(uint32_t from, uint32_t to, IdLp elem) {
    return apply(RawListOp::Move{from, elem, to}, 1);
  }
  void set(IdLp elem, QuomValue value) { apply(RawListOp::Set{elem, std::move(value)}, 1); }
};

Delta<IdFullList> list_part(std::vector<Item> items) {
  Delta<IdFullList> d;
  for (Item& item : items) d.push(std::move(item));
  return d;
}

Item insert_ids(std::vector<IdFull> ids) {
  IdFullList list;
  list.ids.assign(ids.begin(), ids.end());
  return Item::Insert{std::move(list)};
}

ElementDelta pos_only(IdLp pos) {
  return ElementDelta{pos, QuomValue(), false, std::nullopt};
}
ElementDelta value_only(QuomValue v, IdLp id) {
  return ElementDelta{std::nullopt, v, true, id};
}

ListDiff build(Builder b) {
  return std::move(b).build();
}
ListDiffChunk chunk(QuomValue v) {
  return ListDiffChunk{ValueOrHandler(QuomValue(std::move(v)))};
}

QuomList values(std::initializer_list<QuomValue> vs) {
  return QuomList(vs);
}

// The ids of all items in sequence order, dead ones included.
std::vector<IdLp> item_ids(const MovableListState& list) {
  std::vector<IdLp> out;
  for (const ListItem& item : list.inner().items()) out.push_back(item.id.idlp());
  return out;
}

struct MovableListStateTest : ::testing::Test {
  TestDoc t;
  ContainerIdx idx = t.root("ml", ContainerType::MovableList);
  MovableListState list{idx};
  LocalEditor ed{list};

  // [A, B, C] by peer 1 at Lamport 5..7.
  void abc() {
    ed.lamport = 5;
    ed.insert(0, values({"A", "B", "C"}));
  }
  Diff apply(MovableListInnerDelta d, DiffMode mode) {
    EXPECT_THAT(list.validate_diff(d), IsOk());
    Diff out = list.apply_diff_and_convert(std::move(d), t.ctx(mode));
    list.check_invariants();
    return out;
  }
};

TEST_F(MovableListStateTest, InsertGivesEachUnitTheNextLamportAndCounter) {
  ed.lamport = 7;
  ed.counter = 3;
  ed.insert(0, values({"A", "B", "C"}));
  list.check_invariants();
  ASSERT_EQ(list.include_dead_len(), 3u);
  ASSERT_EQ(list.len(), 3u);
  std::vector<ListItem> items(list.inner().items().begin(), list.inner().items().end());
  for (Lamport k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const IdFull unit{1, 7 + k, static_cast<Counter>(3 + k)};
    EXPECT_EQ(items[k], (ListItem{elem_id(1, 7 + k), unit}));
    const Element* e = list.inner().element(elem_id(1, 7 + k));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value_id, unit.idlp());
    EXPECT_EQ(e->pos, unit.idlp());
  }
  EXPECT_EQ(list.get_value(), QuomValue(values({"A", "B", "C"})));
}

TEST_F(MovableListStateTest, LocalMoveLeavesNoDeadItem) {
  struct Case {
    uint32_t from, to;
    QuomList want;
  };
  const Case cases[] = {
      {0, 2, values({"B", "C", "A"})},
      {2, 0, values({"C", "A", "B"})},
      {1, 1, values({"A", "B", "C"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    MovableListState l(idx);
    LocalEditor e{l};
    e.insert(0, values({"A", "B", "C"}));
    const IdLp moved{1, c.from};
    const IdFull op = e.move(c.from, c.to, moved);
    l.check_invariants();
    EXPECT_EQ(l.get_value(), QuomValue(c.want));
    EXPECT_EQ(l.include_dead_len(), 3u);
    EXPECT_EQ(l.inner().element(CompactIdLp::from(moved))->pos, op.idlp());
    EXPECT_EQ(l.get_index_of_elem(CompactIdLp::from(moved)), c.to);
  }
}

TEST_F(MovableListStateTest, DeleteTakesDeadItemsAndBackwardSpans) {
  abc();
  ed.insert(3, values({"D", "E"}));
  ed.del(3, -2);  // C and D
  EXPECT_EQ(list.get_value(), QuomValue(values({"A", "B", "E"})));
  EXPECT_EQ(list.inner().element(elem_id(1, 7)), nullptr);
  // A concurrent move leaves a dead item at op position 1; a delete over it removes it too.
  MovableListInnerDelta d;
  d.list = list_part({Item::Retain{1}, insert_ids({IdFull{2, 20, 0}})});
  d.elements.emplace(elem_id(1, 5), pos_only({2, 20}));
  apply(std::move(d), DiffMode::kImport);
  EXPECT_EQ(list.get_value(), QuomValue(values({"A", "B", "E"})));
  ASSERT_EQ(item_ids(list), (std::vector<IdLp>{{1, 5}, {2, 20}, {1, 6}, {1, 9}}));
  ed.del(0, 2);
  list.check_invariants();
  EXPECT_EQ(list.get_value(), QuomValue(values({"B", "E"})));
  EXPECT_EQ(list.include_dead_len(), 2u);
}

TEST_F(MovableListStateTest, MergedConcurrentMovesLeaveOneDeadItem) {
  ed.peer = 2;
  abc();
  const IdFull mine = ed.move(0, 2, {2, 5});  // [B, C, A]
  // Peer 3 moved A to the front concurrently, with a greater id.
  MovableListInnerDelta d;
  d.list = list_part({insert_ids({IdFull{3, mine.lamport, 0}})});
  d.elements.emplace(elem_id(2, 5), pos_only({3, mine.lamport}));
  const Diff event = apply(std::move(d), DiffMode::kImport);

  EXPECT_EQ(list.get_value(), QuomValue(values({"A", "B", "C"})));
  EXPECT_EQ(list.include_dead_len(), list.len() + 1);
  EXPECT_EQ(*event.as_list(),
            build(std::move(Builder().insert(chunk("A"), {true}).retain(2).del(1))));
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(list.get(i, true), nullptr);
    EXPECT_EQ(*list.get(i, true), QuomValue(values({"A", "B", "C"})[i]));
  }
  EXPECT_EQ(list.get(3, true), nullptr);
  EXPECT_EQ(list.get(3, false), nullptr);
  ASSERT_NE(list.get(2, false), nullptr);
  EXPECT_EQ(*list.get(2, false), QuomValue("C"));
  // Later local ops count the dead item: op position 4 is past it.
  ed.insert(4, values({"D"}));
  EXPECT_EQ(item_ids(list).back(), (IdLp{2, ed.lamport - 1}));
  EXPECT_EQ(list.get_value(), QuomValue(values({"A", "B", "C", "D"})));
}

TEST_F(MovableListStateTest, ValidateDiffNamesTheMisfit) {
  ed.insert(0, values({1, 2, 3, 4, 5}));
  struct Case {
    std::string_view name;
    std::vector<Item> items;
    std::string message;
  };
  const Case cases[] = {
      {"delete past the end",
       {Item::Retain{4}, Item::Delete{2}},
       "movable list diff deletes 2 at 4 but state only has 5"},
      {"retain past the end",
       {Item::Retain{6}},
       "movable list diff retains 6 items but state only has 5"},
      {"retain after a delete",
       {Item::Delete{1}, Item::Retain{5}, insert_ids({IdFull{2, 9, 0}})},
       "movable list diff retains 5 items but state only has 4"},
      {"delete after inserts counts them",
       {Item::Retain{5}, insert_ids({IdFull{2, 9, 0}}), Item::Delete{1}},
       "movable list diff deletes 1 at 6 but state only has 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovableListInnerDelta d;
    d.list = list_part(c.items);
    const Result<void, QuomError> r = list.validate_diff(d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), QuomError(QuomError::DecodeError{c.message}));
  }
  MovableListInnerDelta fits;
  fits.list = list_part({Item::Retain{4}, Item::Delete{1}, insert_ids({IdFull{2, 9, 0}})});
  fits.elements.emplace(elem_id(1, 0), pos_only({2, 9}));
  EXPECT_THAT(list.validate_diff(fits), IsOk());

  for (ElementDelta entry : {pos_only({2, 9}), value_only(7, {2, 9})}) {
    MovableListInnerDelta d;
    d.elements.emplace(elem_id(3, 3), entry);
    const Result<void, QuomError> r = list.validate_diff(d);
    ASSERT_FALSE(r.ok());
    const auto* unknown = r.error().get_if<QuomError::Unknown>();
    ASSERT_NE(unknown, nullptr);
    EXPECT_THAT(unknown->message,
                AllOf(StartsWith("movable list diff lacks the value or position of an element "
                                 "absent from state at "),
                      HasSubstr("movable_list_state.cc")));
  }
  EXPECT_EQ(list.get_value(), QuomValue(values({1, 2, 3, 4, 5})));
}

TEST_F(MovableListStateTest, ChildContainersFollowTheValues) {
  ed.insert(0, values({child(1), child(2), 3}));
  const IdLp first{1, 0}, second{1, 1};
  EXPECT_EQ(list.get_child_index(child(2)), Index(size_t{1}));
  ed.move(1, 0, second);
  EXPECT_EQ(list.get_child_index(child(2)), Index(size_t{0}));
  EXPECT_EQ(list.get_child_index(child(1)), Index(size_t{1}));
  EXPECT_EQ(list.get_child_index(child(9)), std::nullopt);

  ed.set(first, child(3));
  ed.set(first, "plain");
  EXPECT_FALSE(list.contains_child(child(1)));
  EXPECT_FALSE(list.contains_child(child(3)));
  EXPECT_THAT(list.get_child_containers(), ::testing::ElementsAre(child(2)));

  ed.del(0, 1);  // the element holding child(2)
  EXPECT_FALSE(list.contains_child(child(2)));
  EXPECT_EQ(list.get_child_index(child(2)), std::nullopt);
  EXPECT_TRUE(list.get_child_containers().empty());
  list.check_invariants();
}

TEST_F(MovableListStateTest, ReadsByPosition) {
  EXPECT_EQ(list.get(0, true), nullptr);
  EXPECT_EQ(list.get_elem_at_given_pos(0), std::nullopt);
  EXPECT_TRUE(list.is_state_empty());
  abc();
  const auto at = list.get_elem_at_given_pos(1);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->first, elem_id(1, 6));
  EXPECT_EQ(at->second->value, QuomValue("B"));
  EXPECT_EQ(list.get_index_of_elem(elem_id(1, 7)), 2u);
  EXPECT_EQ(list.get_index_of_elem(elem_id(9, 7)), std::nullopt);
  EXPECT_EQ(list.get(3, true), nullptr);
  EXPECT_FALSE(list.is_state_empty());
  const Diff whole = list.to_diff(t.doc);
  EXPECT_EQ(*whole.as_list(), build(std::move(Builder().insert(ListDiffChunk{
                                  ValueOrHandler(QuomValue("A")), ValueOrHandler(QuomValue("B")),
                                  ValueOrHandler(QuomValue("C"))}))));
  EXPECT_TRUE(MovableListState(idx).to_diff(t.doc).is_empty());
}

// [A, B, C]: delete A's item, retain B and C, insert a new item that A moves onto.
MovableListInnerDelta move_a_to_end(ElementDelta entry) {
  MovableListInnerDelta d;
  d.list = list_part({Item::Delete{1}, Item::Retain{2}, insert_ids({IdFull{2, 20, 0}})});
  d.elements.emplace(CompactIdLp(1, 5), std::move(entry));
  return d;
}

TEST_F(MovableListStateTest, DiffMoveShowsAsDeleteAndInsertFromMove) {
  struct Case {
    std::string_view name;
    DiffMode mode;
    ElementDelta entry;
    QuomValue value;
    bool from_move;
  };
  const IdLp to{2, 20};
  const Case cases[] = {
      {"import, position only", DiffMode::kImport, pos_only(to), "A", true},
      {"checkout, value unchanged", DiffMode::kCheckout, ElementDelta{to, "A", false, IdLp{1, 5}},
       "A", true},
      {"linear, new value", DiffMode::kLinear, ElementDelta{to, "Z", true, IdLp{2, 21}}, "Z",
       false},
      {"checkout, new value", DiffMode::kCheckout, ElementDelta{to, "Z", true, IdLp{2, 21}}, "Z",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovableListState l(idx);
    LocalEditor e{l};
    e.lamport = 5;
    e.insert(0, values({"A", "B", "C"}));
    MovableListInnerDelta d = move_a_to_end(c.entry);
    ASSERT_THAT(l.validate_diff(d), IsOk());
    const Diff event = l.apply_diff_and_convert(std::move(d), t.ctx(c.mode));
    l.check_invariants();
    EXPECT_EQ(l.get_value(), QuomValue(values({"B", "C", c.value})));
    EXPECT_EQ(l.include_dead_len(), 3u);
    EXPECT_EQ(*event.as_list(),
              build(std::move(Builder().del(1).retain(2).insert(chunk(c.value), {c.from_move}))));
  }
}

TEST_F(MovableListStateTest, ImportKeepsTheGreaterIdAndCheckoutTakesTheDiff) {
  struct Case {
    std::string_view name;
    DiffMode mode;
    ElementDelta entry;
    QuomList want;
    ListDiff event;
  };
  const CompactIdLp b = elem_id(1, 6);
  const Case cases[] = {
      {"lower value id in import", DiffMode::kImport, value_only("Q", {9, 3}),
       values({"A", "B", "C"}), ListDiff()},
      {"lower value id in checkout", DiffMode::kCheckout, value_only("Q", {9, 3}),
       values({"A", "Q", "C"}), build(std::move(Builder().retain(1).del(1).insert(chunk("Q"))))},
      {"greater value id in import", DiffMode::kImport, value_only("Q", {2, 6}),
       values({"A", "Q", "C"}), build(std::move(Builder().retain(1).del(1).insert(chunk("Q"))))},
      {"equal value, new id", DiffMode::kImport, value_only("B", {4, 9}), values({"A", "B", "C"}),
       ListDiff()},
      {"position equal to the current one", DiffMode::kCheckout, pos_only({1, 6}),
       values({"A", "B", "C"}), ListDiff()},
      {"lower position in import", DiffMode::kImport, pos_only({1, 5}), values({"A", "B", "C"}),
       ListDiff()},
      {"target item not in the state", DiffMode::kCheckout, pos_only({9, 99}), values({"A", "C"}),
       build(std::move(Builder().retain(1).del(1)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovableListState l(idx);
    LocalEditor e{l};
    e.lamport = 5;
    e.insert(0, values({"A", "B", "C"}));
    MovableListInnerDelta d;
    d.elements.emplace(b, c.entry);
    ASSERT_THAT(l.validate_diff(d), IsOk());
    const Diff event = l.apply_diff_and_convert(std::move(d), t.ctx(c.mode));
    l.check_invariants();
    EXPECT_EQ(l.get_value(), QuomValue(c.want));
    EXPECT_EQ(*event.as_list(), c.event);
  }
  // The element that lost its item left the table; its old item stays, dead.
  MovableListState l(idx);
  LocalEditor e{l};
  e.lamport = 5;
  e.insert(0, values({"A", "B", "C"}));
  MovableListInnerDelta d;
  d.elements.emplace(b, pos_only({9, 99}));
  ASSERT_THAT(l.apply_diff(std::move(d), t.ctx(DiffMode::kCheckout)), IsOk());
  EXPECT_EQ(l.inner().element(b), nullptr);
  EXPECT_EQ(l.include_dead_len(), 3u);
  EXPECT_EQ(l.len(), 2u);
}

TEST_F(MovableListStateTest, DeletingOnlyDeadItemsChangesNothingVisible) {
  abc();
  MovableListInnerDelta d;
  d.list = list_part({insert_ids({IdFull{2, 20, 0}})});
  d.elements.emplace(elem_id(1, 6), pos_only({2, 20}));  // B to the front; its item dies
  apply(std::move(d), DiffMode::kImport);
  ASSERT_EQ(list.get_value(), QuomValue(values({"B", "A", "C"})));
  MovableListInnerDelta del;
  del.list = list_part({Item::Retain{2}, Item::Delete{1}});
  const Diff event = apply(std::move(del), DiffMode::kCheckout);
  EXPECT_TRUE(event.is_empty());
  EXPECT_EQ(list.get_value(), QuomValue(values({"B", "A", "C"})));
  EXPECT_EQ(list.include_dead_len(), 3u);
}

// A plain model: items in sequence order with the element standing on each, and the elements.
struct Model {
  struct ModelItem {
    IdLp id;
    std::optional<CompactIdLp> by;
  };
  std::vector<ModelItem> items;
  std::map<CompactIdLp, Element> elems;

  QuomList visible() const {
    QuomList out;
    for (const ModelItem& item : items) {
      if (item.by) out.push_back(elems.at(*item.by).value);
    }
    return out;
  }
  ModelItem* find(IdLp id) {
    for (ModelItem& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  std::vector<size_t> alive_op_positions() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].by) out.push_back(i);
    }
    return out;
  }
};

struct RandomRun {
  explicit RandomRun(uint32_t seed) : rng(seed) {}

  std::mt19937 rng;
  TestDoc t;
  ContainerIdx idx = t.root("ml", ContainerType::MovableList);
  MovableListState list{idx};
  LocalEditor ed{list};
  Model model;
  Lamport next_lamport = 1000;  // diff ids, above every local one of a run
  int next_child = 0;

  size_t below(size_t n) { return n == 0 ? 0 : rng() % n; }
  bool one_in(uint32_t n) { return rng() % n == 0; }
  QuomValue fresh_value() {
    if (one_in(4)) return child(next_child++);
    return static_cast<int64_t>(rng() % 1000);
  }

  void local_op() {
    const std::vector<size_t> alive = model.alive_op_positions();
    const uint32_t kind = rng() % 4;
    if (kind == 0 || alive.empty()) {
      const size_t pos = below(model.items.size() + 1);
      QuomList vs;
      for (size_t k = 0, n = 1 + below(3); k < n; ++k) vs.push_back(fresh_value());
      const IdFull id = ed.insert(pos, vs);
      for (size_t k = 0; k < vs.size(); ++k) {
        const IdLp unit{id.peer, id.lamport + static_cast<Lamport>(k)};
        model.items.insert(model.items.begin() + static_cast<std::ptrdiff_t>(pos + k),
                           {unit, CompactIdLp::from(unit)});
        model.elems[CompactIdLp::from(unit)] = Element{vs[k], unit, unit};
      }
    } else if (kind == 1) {
      const size_t start = below(model.items.size());
      const size_t len = 1 + below(std::min<size_t>(3, model.items.size() - start));
      if (one_in(2)) {
        ed.del(static_cast<int64_t>(start), static_cast<int64_t>(len));
      } else {
        ed.del(static_cast<int64_t>(start + len - 1), -static_cast<int64_t>(len));
      }
      for (size_t i = start; i < start + len; ++i) {
        if (model.items[i].by) model.elems.erase(*model.items[i].by);
      }
      model.items.erase(model.items.begin() + static_cast<std::ptrdiff_t>(start),
                        model.items.begin() + static_cast<std::ptrdiff_t>(start + len));
    } else if (kind == 2) {
      const size_t from = alive[below(alive.size())];
      const size_t to = below(model.items.size());
      const CompactIdLp e = *model.items[from].by;
      const IdFull op =
          ed.move(static_cast<uint32_t>(from), static_cast<uint32_t>(to), e.to_idlp());
      model.items.erase(model.items.begin() + static_cast<std::ptrdiff_t>(from));
      model.items.insert(model.items.begin() + static_cast<std::ptrdiff_t>(to), {op.idlp(), e});
      model.elems[e].pos = op.idlp();
    } else {
      const CompactIdLp e = *model.items[alive[below(alive.size())]].by;
      const QuomValue v = fresh_value();
      const Lamport lamport = ed.lamport;
      ed.set(e.to_idlp(), v);
      model.elems[e].value = v;
      model.elems[e].value_id = IdLp{ed.peer, lamport};
    }
  }

  // A diff that deletes and inserts runs of items and moves, sets, places and drops elements,
  // each new item taking at most one element; applied to the model as well.
  MovableListInnerDelta random_diff(DiffMode mode) {
    const bool import = mode == DiffMode::kImport;
    const PeerID peer = 2 + rng() % 3;
    auto fresh = [&] { return IdFull{peer, next_lamport++, static_cast<Counter>(next_lamport)}; };
    MovableListInnerDelta d;
    std::vector<Model::ModelItem> next;
    std::map<CompactIdLp, Element> gone;
    std::vector<IdLp> free_items;
    size_t i = 0;
    while (i < model.items.size() || one_in(3)) {
      const uint32_t r = rng() % 4;
      if (r == 3 || i == model.items.size()) {
        std::vector<IdFull> ids;
        for (size_t k = 0, n = 1 + below(2); k < n; ++k) ids.push_back(fresh());
        for (const IdFull& id : ids) {
          next.push_back({id.idlp(), std::nullopt});
          free_items.push_back(id.idlp());
        }
        d.list.push(insert_ids(ids));
        if (i == model.items.size()) break;
        continue;
      }
      const size_t n = std::min<size_t>(1 + below(3), model.items.size() - i);
      if (r == 2) {
        d.list.push(Item::Delete{n});
        for (size_t k = i; k < i + n; ++k) {
          if (const auto by = model.items[k].by) {
            gone.emplace(*by, model.elems.at(*by));
            model.elems.erase(*by);
          }
        }
      } else {
        d.list.push(Item::Retain{n});
        next.insert(next.end(), model.items.begin() + static_cast<std::ptrdiff_t>(i),
                    model.items.begin() + static_cast<std::ptrdiff_t>(i + n));
      }
      i += n;
    }
    model.items = std::move(next);
    std::shuffle(free_items.begin(), free_items.end(), rng);
    auto take_free = [&]() -> std::optional<IdLp> {
      if (free_items.empty()) return std::nullopt;
      IdLp id = free_items.back();
      free_items.pop_back();
      return id;
    };
    auto place = [&](CompactIdLp e, Element elem) {
      if (Model::ModelItem* item = model.find(elem.pos)) {
        item->by = e;
        model.elems[e] = std::move(elem);
      }
    };

    for (const auto& [e, old] : gone) {
      if (!one_in(2)) continue;
      const std::optional<IdLp> to = take_free();
      if (!to) break;
      ElementDelta entry{*to, QuomValue(), false, std::nullopt};
      Element placed{old.value, old.value_id, *to};
      if (mode == DiffMode::kCheckout || one_in(2)) {
        entry.value_updated = one_in(2);
        entry.value = entry.value_updated ? fresh_value() : old.value;
        entry.value_id = entry.value_updated ? fresh().idlp() : old.value_id;
        placed.value = entry.value;
        placed.value_id = *entry.value_id;
      }
      d.elements.emplace(e, entry);
      place(e, placed);
    }
    std::vector<CompactIdLp> present;
    for (const auto& [e, elem] : model.elems) {
      if (!d.elements.contains(e)) present.push_back(e);
    }
    for (const CompactIdLp e : present) {
      if (!one_in(4)) continue;
      Element& cur = model.elems.at(e);
      ElementDelta entry{std::nullopt, QuomValue(), false, std::nullopt};
      const uint32_t what = rng() % 4;
      if (what != 0) {
        entry.value = fresh_value();
        entry.value_updated = true;
        entry.value_id = import && one_in(3) ? IdLp{0, 0} : fresh().idlp();
        if (!import || *entry.value_id > cur.value_id) {
          cur.value = entry.value;
          cur.value_id = *entry.value_id;
        }
      }
      if (what != 1) {
        const std::optional<IdLp> to =
            one_in(5) ? std::optional<IdLp>(IdLp{9, next_lamport++}) : take_free();
        if (to) {
          entry.pos = *to;
          if (Model::ModelItem* old = model.find(cur.pos)) old->by.reset();
          if (Model::ModelItem* item = model.find(*to)) {
            item->by = e;
            cur.pos = *to;
          } else {
            model.elems.erase(e);
          }
        }
      }
      if (entry.pos || entry.value_id) d.elements.emplace(e, entry);
    }
    while (one_in(2)) {
      const std::optional<IdLp> to = take_free();
      if (!to) break;
      const CompactIdLp e = CompactIdLp::from(fresh().idlp());
      const QuomValue v = fresh_value();
      d.elements.emplace(e, ElementDelta{*to, v, true, e.to_idlp()});
      place(e, Element{v, e.to_idlp(), *to});
    }
    return d;
  }

  void expect_matches_model() {
    list.check_invariants();
    std::vector<IdLp> ids;
    for (const Model::ModelItem& item : model.items) ids.push_back(item.id);
    ASSERT_EQ(item_ids(list), ids);
    const QuomList visible = model.visible();
    ASSERT_EQ(list.get_value(), QuomValue(visible));
    ASSERT_EQ(list.len(), visible.size());
    ASSERT_EQ(list.inner().elements().size(), model.elems.size());
    std::set<std::string> children;
    size_t shown = 0;
    for (const Model::ModelItem& item : model.items) {
      if (!item.by) continue;
      const Element& want = model.elems.at(*item.by);
      const Element* got = list.inner().element(*item.by);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, want);
      EXPECT_EQ(list.get_index_of_elem(*item.by), shown);
      if (const ContainerID* c = want.value.get_if<ContainerID>()) {
        children.insert(debug_string(*c));
        EXPECT_EQ(list.get_child_index(*c), Index(shown));
      }
      ++shown;
    }
    const std::vector<ContainerID> got_children = list.get_child_containers();
    std::set<std::string> got;
    for (const ContainerID& c : got_children) got.insert(debug_string(c));
    EXPECT_EQ(got, children);
  }
};

TEST(MovableListStateRandom, LocalOpsAndDiffsMatchAModel) {
  const DiffMode modes[] = {DiffMode::kCheckout, DiffMode::kImport, DiffMode::kImportGreaterUpdates,
                            DiffMode::kLinear};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomRun run(seed);
    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE(step);
      if (run.one_in(4)) {
        const DiffMode mode = modes[run.rng() % 4];
        const QuomList before = run.list.get_value_inner();
        MovableListInnerDelta d = run.random_diff(mode);
        ASSERT_THAT(run.list.validate_diff(d), IsOk()) << d;
        MovableListState copy = run.list;
        ASSERT_THAT(copy.apply_diff(d, run.t.ctx(mode)), IsOk());
        const Diff event = run.list.apply_diff_and_convert(std::move(d), run.t.ctx(mode));
        EXPECT_EQ(apply_list_diff(before, *event.as_list()), run.list.get_value_inner());
        EXPECT_EQ(item_ids(copy), item_ids(run.list));
        EXPECT_EQ(copy.get_value(), run.list.get_value());
      } else {
        run.local_op();
      }
      run.expect_matches_model();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace movable_list_state_test_local
}  // namespace
}  // namespace quom
