#include "quom-internal/oplog/known_part.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/tests/replay_test_util.h"

namespace quom {
namespace {
namespace known_part_test_local {

using ::quom::testing::container;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::ReplayHistory;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

// One list insert of I64 values, at the position equal to its first counter (typing order).
Change values_change(ID id, Lamport lamport, std::vector<ID> deps, std::vector<int64_t> values) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = Frontiers(std::move(deps));
  QuomList list;
  for (int64_t v : values) list.push_back(QuomValue(v));
  c.ops.push(
      Op{id.counter, container(0),
         InnerListOp::Insert{ValueSlice::from_values(list), static_cast<size_t>(id.counter)}});
  return c;
}

// A history holding A 0..5 (values 10..14) and B 0..2 depending on 4@A.
struct KnownPartTest : ::testing::Test {
  KnownPartTest() {
    history.add(values_change({kA, 0}, 0, {}, {10, 11, 12, 13, 14}));
    history.add(values_change({kB, 0}, 5, {{kA, 4}}, {20, 21}));
  }

  Result<std::vector<Change>, QuomError> check(std::vector<Change> changes) {
    auto lookup = history.changes.lookup();
    std::function<std::optional<BlockChangeRef>(const ID&)> get_change = [&](const ID& id) {
      ++lookups;
      return lookup.get_change(id);
    };
    return known_history::check_and_trim_known_part(history.dag, get_change, arena,
                                                    std::move(changes), arena);
  }

  ReplayHistory history;
  SharedArena arena;
  int lookups = 0;
};

TEST_F(KnownPartTest, RepeatedHistoryComparesNothingAndIsTrimmedAway) {
  // Even a copy that differs goes unchecked when nothing in the batch is new.
  auto r = check({values_change({kA, 0}, 0, {}, {10, 11, 99, 13, 14}),
                  values_change({kB, 0}, 5, {{kA, 4}}, {20, 21})});
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r.value().empty());
  EXPECT_EQ(lookups, 0);
}

TEST_F(KnownPartTest, DifferingKnownPartIsUsedOpId) {
  struct Case {
    std::string name;
    std::vector<Change> changes;
    ID used;
  };
  const Change fresh = values_change({kB, 2}, 7, {{kB, 1}}, {22});
  std::vector<Case> cases = {
      {"third of five atoms differs",
       {values_change({kA, 0}, 0, {}, {10, 11, 99, 13, 14}), fresh},
       {kA, 2}},
      {"copy starting mid-change differs at its last atom",
       {values_change({kA, 3}, 3, {{kA, 2}}, {13, 99}), fresh},
       {kA, 4}},
      {"different deps at the start",
       {values_change({kB, 0}, 5, {{kA, 3}}, {20, 21}), fresh},
       {kB, 0}},
      {"mid-change copy whose deps skip the atom before",
       {values_change({kA, 2}, 2, {}, {12, 13, 14}), fresh},
       {kA, 2}},
      {"known change and new atoms in one change",
       {values_change({kB, 0}, 5, {{kA, 4}}, {20, 98, 22})},
       {kB, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(check(c.changes), IsErr(QuomError(QuomError::UsedOpID{c.used})));
  }
}

TEST_F(KnownPartTest, OpsSplitDifferentlyCompareRunByRun) {
  // The stored run A 0..5 is one op; the incoming copy brings it as two ops plus a new atom.
  Change c;
  c.id = {kA, 0};
  c.deps = Frontiers();
  QuomList first{QuomValue(10), QuomValue(11)};
  QuomList rest{QuomValue(12), QuomValue(13), QuomValue(14), QuomValue(15)};
  c.ops = RleVec<Op>(
      RleVec<Op>::Vec{Op{0, container(0), InnerListOp::Insert{ValueSlice::from_values(first), 0}},
                      Op{2, container(0), InnerListOp::Insert{ValueSlice::from_values(rest), 2}}});
  auto r = check({c});
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r.value().size(), 1u);
  const Change& left = r.value()[0];
  EXPECT_EQ(left.id, (ID{kA, 5}));
  EXPECT_EQ(left.lamport, 5u);
  EXPECT_EQ(left.deps, Frontiers(ID{kA, 4}));
  EXPECT_EQ(left.atom_len(), 1u);
}

TEST_F(KnownPartTest, TrimKeepsOrderAndCutsPartlyKnownChanges) {
  Change empty_known;
  empty_known.id = {kA, 1};
  auto r = check({values_change({kB, 2}, 7, {{kB, 1}}, {22}),
                  values_change({kA, 3}, 3, {{kA, 2}}, {13, 14, 15, 16}), empty_known,
                  values_change({kA, 0}, 0, {}, {10, 11})});
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].id, (ID{kB, 2}));
  EXPECT_EQ(r.value()[1].id, (ID{kA, 5}));
  EXPECT_EQ(r.value()[1].lamport, 5u);
  EXPECT_EQ(r.value()[1].deps, Frontiers(ID{kA, 4}));
  EXPECT_EQ(r.value()[1].atom_len(), 2u);
}

TEST_F(KnownPartTest, CounterGaps) {
  const std::string gap =
      "Invalid change 7@1: its deps are present but 6@1 is not, so it skips counters of its peer";
  struct Case {
    std::string name;
    std::vector<Change> changes;
    std::optional<std::string> error;  // none: accepted
  };
  std::vector<Case> cases = {
      {"deps known, counters skipped", {values_change({kA, 7}, 9, {{kB, 1}}, {1})}, gap},
      {"a dep not known yet: parked later, no error",
       {values_change({kA, 7}, 9, {{kB, 5}}, {1})},
       std::nullopt},
      {"the batch fills the gap first",
       {values_change({kA, 5}, 5, {{kA, 4}}, {1, 2}), values_change({kA, 7}, 9, {{kB, 1}}, {1})},
       std::nullopt},
      {"the gap filler comes later in the batch",
       {values_change({kA, 7}, 9, {{kB, 1}}, {1}), values_change({kA, 5}, 5, {{kA, 4}}, {1, 2})},
       gap},
      {"an unknown new peer starting past 0",
       {values_change({3, 2}, 9, {{kB, 1}}, {1})},
       "Invalid change 2@3: its deps are present but 1@3 is not, so it skips counters of its peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.changes);
    if (c.error) {
      EXPECT_THAT(r, IsErr(QuomError(QuomError::DecodeError{*c.error})));
    } else {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r.value().size(), c.changes.size());
    }
  }
}

TEST(OpCursor, FindsTheOpHoldingACounter) {
  RleVec<Op> ops(RleVec<Op>::Vec{
      Op{5, container(0), InnerListOp::Insert{ValueSlice::from_values(QuomList(3)), 0}},
      Op{8, container(1), InnerListOp::Insert{ValueSlice::from_values(QuomList(1)), 0}}});
  struct Case {
    Counter counter;
    size_t index;
  };
  for (const Case& c : {Case{0, 0}, Case{5, 0}, Case{7, 0}, Case{8, 1}, Case{9, 2}, Case{40, 2}}) {
    SCOPED_TRACE(c.counter);
    OpCursor cursor(ops, c.counter);
    EXPECT_EQ(cursor.index(), c.index);
    EXPECT_EQ(cursor.get() == nullptr, c.index == 2);
  }
}

Op delete_op(int64_t pos, int64_t len) {
  return Op{0, container(0), DeleteSpanWithId{ID{kA, 3}, DeleteSpan{pos, len}}};
}

Op map_set(std::optional<QuomValue> value, std::string key = "k") {
  return Op{0, ContainerIdx::from_index_and_type(0, ContainerType::Map),
            MapSet{InternalString(key), std::move(value)}};
}

Op tree_op(TreeOp::Variant v) {
  return Op{0, ContainerIdx::from_index_and_type(0, ContainerType::Tree),
            std::make_shared<const TreeOp>(TreeOp{std::move(v)})};
}

TEST(OpEq, ContentsByKind) {
  const TreeID n1{kA, 1};
  const TreeID n2{kA, 2};
  const FractionalIndex pos = FractionalIndex::from_bytes(Bytes{0x80});
  struct Case {
    std::string name;
    Op a;
    Op b;
    bool equal;
  };
  std::vector<Case> cases = {
      {"single-atom deletes in opposite directions", delete_op(4, 1), delete_op(4, -1), true},
      {"two-atom deletes in opposite directions", delete_op(4, 2), delete_op(4, -2), false},
      {"deletes at other positions", delete_op(4, 1), delete_op(5, 1), false},
      {"map sets, both deleting", map_set(std::nullopt), map_set(std::nullopt), true},
      {"map set against a deletion", map_set(QuomValue(1)), map_set(std::nullopt), false},
      {"map sets of other keys", map_set(QuomValue(1)), map_set(QuomValue(1), "j"), false},
      {"map sets of equal values", map_set(QuomValue("x")), map_set(QuomValue("x")), true},
      {"tree deletes of one node", tree_op(TreeOp::Delete{n1}), tree_op(TreeOp::Delete{n1}), true},
      {"tree moves under other parents", tree_op(TreeOp::Move{n1, n2, pos}),
       tree_op(TreeOp::Move{n1, std::nullopt, pos}), false},
      {"tree create against move", tree_op(TreeOp::Create{n1, n2, pos}),
       tree_op(TreeOp::Move{n1, n2, pos}), false},
      {"style ends", Op{0, container(0), InnerListOp::StyleEnd{}},
       Op{0, container(0), InnerListOp::StyleEnd{}}, true},
      {"moves of other elements", Op{0, container(0), InnerListOp::Move{0, IdLp{kA, 1}, 2}},
       Op{0, container(0), InnerListOp::Move{0, IdLp{kA, 2}, 2}}, false},
      {"list op against map op", delete_op(0, 1), map_set(std::nullopt), false},
  };
  SharedArena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(known_history::op_eq(arena, arena, c.a, c.b), c.equal);
  }
}

TEST(OpEq, ContainersAcrossArenasCompareByTheirIds) {
  SharedArena doc;
  SharedArena blob;
  const ContainerID text = ContainerID::new_root("text", ContainerType::Text);
  const ContainerID list = ContainerID::new_root("list", ContainerType::List);
  const ContainerIdx doc_text = doc.register_container(text);
  blob.register_container(list);
  const ContainerIdx blob_text = blob.register_container(text);
  const ContainerIdx blob_list = blob.id_to_idx(list).value();
  ASSERT_NE(doc_text, blob_text);
  auto op = [](ContainerIdx idx) { return Op{0, idx, InnerListOp::StyleEnd{}}; };
  EXPECT_TRUE(known_history::op_eq(blob, doc, op(blob_text), op(doc_text)));
  EXPECT_FALSE(known_history::op_eq(blob, doc, op(blob_list), op(doc_text)));
  const ContainerIdx unknown = ContainerIdx::from_index_and_type(40, ContainerType::Text);
  EXPECT_FALSE(known_history::op_eq(blob, doc, op(unknown), op(unknown)));
}

}  // namespace known_part_test_local
}  // namespace
}  // namespace quom
