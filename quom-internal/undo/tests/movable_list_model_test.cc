// The ordered model of a movable list's touched elements and the replay of one piece on it,
// over hand-built before/after captures.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-internal/undo/movable_list.h"

namespace quom::undo::movable_list {
namespace {
namespace movable_list_model_test_local {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

CompactIdLp id(Lamport l) {
  return CompactIdLp(1, l);
}
ContainerID map_id(Counter c) {
  return ContainerID::new_normal(ID{2, c}, ContainerType::Map);
}

// An element as a capture holds it: by default its slot and value come from its own insert.
Element elem(QuomValue value, CompactIdLp of, size_t index, std::optional<IdLp> pos = {},
             std::optional<IdLp> value_id = {}) {
  return Element{std::move(value), of, index, pos.value_or(of.to_idlp()),
                 value_id.value_or(of.to_idlp())};
}

Snapshot snap(std::vector<Element> elements, IdSet ids) {
  Snapshot s;
  s.elements = std::move(elements);
  s.ids = std::move(ids);
  s.reachable = true;
  return s;
}

Inverse inverse(Snapshot before, Snapshot after) {
  return Inverse{ContainerID::new_root("l", ContainerType::MovableList),
                 {},
                 std::move(before),
                 std::move(after),
                 0};
}

std::vector<CompactIdLp> order_of(const Model& m) {
  std::vector<CompactIdLp> out;
  for (const Element& e : m.elements()) out.push_back(e.id);
  return out;
}

// The model's invariant: keys and order hold the same elements.
void expect_consistent(const Model& m) {
  ASSERT_EQ(m.keys.size(), m.order.size());
  for (const auto& [elem_id, key] : m.keys) {
    auto at = m.order.find(key);
    ASSERT_NE(at, m.order.end());
    EXPECT_EQ(at->second.id, elem_id);
  }
}

const CompactIdLp a = id(0), b = id(1), c = id(2), x = id(3), t = id(4), z = id(5);

struct UndoCase {
  const char* what;
  std::vector<Element> model;  // the list now, in order
  Inverse record;
  ElementRemap elements;
  ContainerRemap containers;
  std::vector<Edit> edits;
  std::vector<CompactIdLp> order;  // the model afterwards
  std::vector<ContainerID> created;
  std::vector<ContainerID> removed;
};

TEST(MovableListModel, UndoOfOnePieceGivesTheEditsThatRestoreTheList) {
  const IdLp moved_slot{1, 10};
  const std::vector<UndoCase> cases = {
      {"a move: one Place without a value right after the nearest earlier survivor",
       {elem("x", x, 0, moved_slot), elem("c", c, 3)},
       inverse(snap({elem("c", c, 2), elem("x", x, 3)}, {x}),
               snap({elem("x", x, 0, moved_slot)}, {x})),
       {},
       {},
       {Edit::Place{std::nullopt, x, c, std::nullopt}},
       {c, x},
       {},
       {}},
      {"a move of an element and an anchor that earlier reverts re-created",
       {elem("x", id(30), 0, moved_slot), elem("c", id(31), 3)},
       inverse(snap({elem("c", c, 2), elem("x", x, 3)}, {x}),
               snap({elem("x", x, 0, moved_slot)}, {x})),
       {{x, id(20)}, {id(20), id(30)}, {c, id(31)}},
       {},
       {Edit::Place{std::nullopt, id(30), id(31), std::nullopt}},
       {id(31), id(30)},
       {},
       {}},
      {"a delete: re-inserted with its earlier value between its anchors, its child listed",
       {elem("a", a, 0), elem("b", b, 1)},
       inverse(snap({elem("a", a, 0), elem(QuomValue(map_id(1)), t, 1), elem("b", b, 2)}, {t}),
               snap({}, {t})),
       {},
       {{map_id(1), map_id(2)}},
       {Edit::Place{QuomValue(map_id(2)), t, a, b}},
       {a, t, b},
       {map_id(2)},
       {}},
      {"a delete with only a right anchor goes right before it",
       {elem("z", z, 0), elem("b", b, 1)},
       inverse(snap({elem("t", t, 0), elem("b", b, 1)}, {t}), snap({}, {t})),
       {},
       {},
       {Edit::Place{QuomValue("t"), t, std::nullopt, b}},
       {z, t, b},
       {},
       {}},
      {"a delete with no earlier element in the model and no right anchor goes to the front",
       {elem("z", z, 0)},
       inverse(snap({elem("t", t, 5)}, {t}), snap({}, {t})),
       {},
       {},
       {Edit::Place{QuomValue("t"), t, std::nullopt, std::nullopt}},
       {t, z},
       {},
       {}},
      {"inserts: Delete edits in the after capture's order, children listed as removed",
       {elem(QuomValue(map_id(3)), x, 0), elem("c", c, 1), elem("z", z, 2)},
       inverse(snap({}, {x, c}), snap({elem(QuomValue(map_id(3)), x, 0), elem("c", c, 1)}, {x, c})),
       {},
       {},
       {Edit::Delete{x}, Edit::Delete{c}},
       {z},
       {},
       {map_id(3)}},
      {"a set: the earlier value, also when the model holds an equal one",
       {elem(QuomValue(1), x, 0)},
       inverse(snap({elem(QuomValue(1), x, 0)}, {x}),
               snap({elem(QuomValue(2), x, 0, std::nullopt, IdLp{1, 9})}, {x})),
       {},
       {},
       {Edit::Set{QuomValue(1), x}},
       {x},
       {},
       {}},
      {"a set between children: the old child comes back, the new one goes",
       {elem(QuomValue(map_id(5)), x, 0)},
       inverse(snap({elem(QuomValue(map_id(4)), x, 0)}, {x}),
               snap({elem(QuomValue(map_id(5)), x, 0, std::nullopt, IdLp{1, 9})}, {x})),
       {},
       {},
       {Edit::Set{QuomValue(map_id(4)), x}},
       {x},
       {map_id(4)},
       {map_id(5)}},
      {"an element the piece left in place gives nothing",
       {elem("x", x, 0), elem("c", c, 1)},
       inverse(snap({elem("x", x, 0), elem("c", c, 1)}, {x}), snap({elem("x", x, 0)}, {x})),
       {},
       {},
       {},
       {x, c},
       {},
       {}},
  };
  for (const UndoCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    Model m = Model::create(tc.model);
    std::vector<Edit> edits;
    NativePreflight preflight;
    m.undo(tc.record, tc.elements, tc.containers, edits, preflight);
    EXPECT_EQ(edits, tc.edits);
    EXPECT_EQ(order_of(m), tc.order);
    EXPECT_EQ(preflight.created,
              std::unordered_set<ContainerID>(tc.created.begin(), tc.created.end()));
    EXPECT_EQ(preflight.removed,
              std::unordered_set<ContainerID>(tc.removed.begin(), tc.removed.end()));
    expect_consistent(m);
  }
}

TEST(MovableListModel, SetRestoresValueAndValueIdInTheModel) {
  Model m = Model::create({elem(QuomValue(map_id(5)), x, 0)});
  std::vector<Edit> edits;
  NativePreflight preflight;
  m.undo(inverse(snap({elem(QuomValue(map_id(4)), x, 0, std::nullopt, IdLp{1, 3})}, {x}),
                 snap({elem(QuomValue(map_id(5)), x, 0, std::nullopt, IdLp{1, 9})}, {x})),
         {}, {{map_id(4), map_id(6)}}, edits, preflight);
  EXPECT_EQ(edits, (std::vector<Edit>{Edit::Set{QuomValue(map_id(6)), x}}));
  ASSERT_EQ(m.elements().size(), 1u);
  EXPECT_EQ(m.elements()[0].value, QuomValue(map_id(6)));
  EXPECT_EQ(m.elements()[0].value_id, (IdLp{1, 3}));
}

TEST(MovableListModel, PiecesReplayedLatestFirstRestoreTheEarlierOrder) {
  // Earlier piece: x moved from the end to the front (a b c x -> x a b c). Later piece: b
  // deleted (x a b c -> x a c). Undoing the later then the earlier gives a b c x.
  const IdLp moved{1, 10};
  Model m = Model::create({elem("x", x, 0, moved), elem("a", a, 1), elem("c", c, 2)});
  std::vector<Edit> edits;
  NativePreflight preflight;
  m.undo(inverse(snap({elem("a", a, 1), elem("b", b, 2), elem("c", c, 3)}, {b}), snap({}, {b})), {},
         {}, edits, preflight);
  m.undo(
      inverse(snap({elem("c", c, 2), elem("x", x, 3)}, {x}), snap({elem("x", x, 0, moved)}, {x})),
      {}, {}, edits, preflight);
  EXPECT_EQ(edits, (std::vector<Edit>{Edit::Place{QuomValue("b"), b, a, c},
                                      Edit::Place{std::nullopt, x, c, std::nullopt}}));
  EXPECT_EQ(order_of(m), (std::vector<CompactIdLp>{a, b, c, x}));
  expect_consistent(m);
}

TEST(MovableListModel, CreateKeysEvenlyAndRemoveTakesElementsOut) {
  const Model empty = Model::create({});
  EXPECT_TRUE(empty.keys.empty());
  EXPECT_TRUE(empty.order.empty());

  Model m = Model::create({elem("a", a, 0), elem("b", b, 1), elem("c", c, 2)});
  expect_consistent(m);
  EXPECT_EQ(order_of(m), (std::vector<CompactIdLp>{a, b, c}));
  EXPECT_LT(m.keys.at(a), m.keys.at(b));
  EXPECT_LT(m.keys.at(b), m.keys.at(c));

  EXPECT_EQ(m.remove(z), std::nullopt);
  EXPECT_EQ(m.remove(b), elem("b", b, 1));
  EXPECT_EQ(m.remove(b), std::nullopt);
  EXPECT_EQ(order_of(m), (std::vector<CompactIdLp>{a, c}));
  expect_consistent(m);
}

TEST(MovableListModelDeathTest, BrokenModelsStopTheProcess) {
  Model missing = Model::create({elem("a", a, 0)});
  missing.order.clear();
  EXPECT_DEATH(missing.remove(a), "undo model element missing");

  // keys names x at a's key: taking x out yields a, which keys still holds.
  Model twice = Model::create({elem("a", a, 0), elem("x", x, 1)});
  twice.keys.at(x) = twice.keys.at(a);
  std::vector<Edit> edits;
  NativePreflight preflight;
  const Inverse move =
      inverse(snap({elem("x", x, 3)}, {x}), snap({elem("x", x, 0, IdLp{1, 10})}, {x}));
  EXPECT_DEATH(twice.undo(move, {}, {}, edits, preflight),
               "assertion failed: self.keys.insert\\(element.id, key.clone\\(\\)\\).is_none\\(\\)");
}

}  // namespace movable_list_model_test_local
}  // namespace
}  // namespace quom::undo::movable_list
