// The revert pre-check: the shared helpers, the fast path, and which unknown-kind children are
// refused in maps, plain lists, movable lists and native movable-list plans.
#include "quom-internal/undo/precheck.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/undo/tests/precheck_test_util.h"

namespace quom {
namespace {
namespace precheck_test_local {

using ::quom::testing::batch_of;
using ::quom::testing::child;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::kU7;
using ::quom::testing::list_diff;
using ::quom::testing::map_diff;
using ::quom::testing::meta_of;
using ::quom::testing::native_plan;
using ::quom::testing::PrecheckDoc;
using ::quom::testing::run_check;
using ::quom::testing::tree_diff;
using undo::ContainerIdSet;

const QuomError kRefusedU7 = handler::unknown_container_creation_err(kU7);

ContainerID normal(int32_t counter, ContainerType kind) {
  return ContainerID::new_normal(ID{42, counter}, kind);
}

TEST(RevertPrecheck, ResolveFollowsChainsToTheirEnd) {
  const ContainerID x = normal(1, ContainerType::Text);
  const ContainerID y = normal(2, ContainerType::Text);
  const ContainerID z = normal(3, ContainerType::Text);
  struct Case {
    const char* name;
    ContainerRemap remap;
    undo::ResolvedContainer want;
  };
  const std::vector<Case> cases = {
      {"empty table", {}, {x, false}},
      {"no entry for the id", {{y, z}}, {x, false}},
      {"one step", {{x, y}}, {y, true}},
      {"a chain", {{x, y}, {y, z}}, {z, true}},
      // A broken table with a cycle ends after as many steps as it has entries.
      {"a cycle", {{x, y}, {y, x}}, {x, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(undo::resolve_container_remap(x, c.remap), c.want);
  }
}

TEST(RevertPrecheck, ContainerValuesAndUnknownValuesOfDiffs) {
  QuomDoc doc;
  const ContainerID text = normal(1, ContainerType::Text);
  const ContainerID unknown = normal(2, kU7);
  const ContainerID root_unknown = ContainerID::new_root("r", kU7);
  const Handler handle = Handler::new_attached(root_unknown, doc);
  EXPECT_EQ(undo::diff_value_container_id(ValueOrHandler(QuomValue(1))), std::nullopt);
  EXPECT_EQ(undo::diff_value_container_id(ValueOrHandler(QuomValue("x"))), std::nullopt);
  EXPECT_EQ(undo::diff_value_container_id(child(text)), text);
  EXPECT_EQ(undo::diff_value_container_id(ValueOrHandler(handle)), root_unknown);

  const ContainerID mergeable_unknown =
      ContainerID::new_mergeable(ContainerID::new_root("m", ContainerType::Map), "k", kU7);
  TextDiff text_diff;
  text_diff.push_retain(1);
  struct Case {
    const char* name;
    Diff diff;
    bool want;
  };
  const std::vector<Case> cases = {
      {"list of plain values", list_diff(0, {QuomValue(1), QuomValue(2)}), false},
      {"list inserting a known child", list_diff(1, {child(text)}, 2), false},
      {"list inserting an unknown child after others",
       list_diff(0, {QuomValue(1), child(text), child(unknown)}), true},
      {"list inserting an unknown handle", list_diff(0, {ValueOrHandler(handle)}), true},
      {"map setting an unknown child", map_diff("k", child(unknown)), true},
      {"map setting a mergeable unknown child", map_diff("k", child(mergeable_unknown)), true},
      {"map setting a known child", map_diff("k", child(text)), false},
      {"map deleting a key", map_diff("k", std::nullopt), false},
      {"text", Diff(std::move(text_diff)), false},
      {"tree", tree_diff(TreeID{42, 2}, TreeExternalDiff::Delete{TreeParentId::Root{}, 0}), false},
      {"unknown", Diff(UnknownDiff{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(undo::diff_has_unknown_value(c.diff), c.want);
  }
}

TEST(RevertPrecheck, ABatchWithoutUnknownChildrenPassesWithoutReadingTheDocument) {
  PrecheckDoc f;
  const SharedArena& arena = f.doc.inner()->arena;
  // Containers the document lacks. Looking up a mergeable child registers it in the arena, so
  // an id left unregistered shows that nothing was looked up.
  const ContainerID lost_text = normal(1, ContainerType::Text);
  const ContainerID lost_list = ContainerID::new_mergeable(f.m.id(), "z", ContainerType::List);
  const ContainerID lost_map = ContainerID::new_mergeable(f.m.id(), "y", ContainerType::Map);
  const TreeID lost_node{42, 9};
  auto batch = [&](bool with_unknown) {
    std::vector<std::pair<ContainerID, Diff>> entries;
    entries.emplace_back(lost_text, Diff(UnknownDiff{}));
    entries.emplace_back(
        f.tr.id(), tree_diff(lost_node, TreeExternalDiff::Create{TreeParentId::Root{}, 0, {}}));
    entries.emplace_back(lost_list, list_diff(0, {child(normal(3, ContainerType::Map))}, 1));
    entries.emplace_back(lost_map, map_diff("k", child(normal(4, ContainerType::Text))));
    if (with_unknown) entries.emplace_back(f.m.id(), map_diff("n", child(normal(5, kU7))));
    return batch_of(std::move(entries));
  };
  EXPECT_THAT(run_check(f, DiffBatch{}), IsOkAndHolds(ContainerIdSet{}));
  EXPECT_THAT(run_check(f, batch(false)), IsOkAndHolds(ContainerIdSet{}));
  for (const ContainerID& id : {lost_text, lost_list, lost_map, meta_of(lost_node)}) {
    EXPECT_EQ(arena.id_to_idx(id), std::nullopt) << to_string(id);
  }
  // The control: one unknown child makes both passes run, which look the containers up.
  EXPECT_THAT(run_check(f, batch(true)), IsErr(kRefusedU7));
  EXPECT_NE(arena.id_to_idx(lost_list), std::nullopt);
}

TEST(RevertPrecheck, MapAndPlainListChildrenOfAnUnknownKindAreRefused) {
  PrecheckDoc f;
  const ContainerID fresh = normal(1, kU7);
  struct Case {
    const char* name;
    ContainerID target;
    Diff diff;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"map: mergeable child", f.m.id(),
       map_diff("k", child(ContainerID::new_mergeable(f.m.id(), "k", kU7))), false},
      {"map: normal child", f.m.id(), map_diff("k", child(fresh)), true},
      {"map: the child the key already holds", f.m.id(), map_diff("u", child(f.mu)), true},
      {"map: known children only", f.m.id(), map_diff("k", child(normal(2, ContainerType::Text))),
       false},
      {"plain list: new child", f.l.id(), list_diff(2, {QuomValue(3), child(fresh)}), true},
      // A plain list has no moves: even a child it holds is created again.
      {"plain list: its own child, marked from-move", f.l.id(), list_diff(0, {child(f.w)}, 0, true),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ContainerIdSet, QuomError> r = run_check(f, batch_of({{c.target, Diff(c.diff)}}));
    if (c.refused) {
      EXPECT_THAT(r, IsErr(kRefusedU7));
    } else {
      EXPECT_THAT(r, IsOkAndHolds(ContainerIdSet{}));
    }
  }
  const Result<ContainerIdSet, QuomError> r =
      run_check(f, batch_of({{f.l.id(), list_diff(0, {child(fresh)})}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()),
            "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown "
            "to this version of Quom)");
}

TEST(RevertPrecheck, MovableListsPassUnknownChildrenTheyMoveAndRefuseThoseTheyRecreate) {
  PrecheckDoc f;
  // "ml" is [A, U, 1]; "dup" holds the same child V twice.
  const ContainerID other = normal(1, kU7);
  struct Case {
    const char* name;
    ContainerID list;
    Diff diff;
    ContainerRemap remap;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"from-move insert of a child still in the list",
       f.ml.id(),
       list_diff(3, {child(f.u)}, 0, true),
       {},
       false},
      {"the same insert not marked from-move", f.ml.id(), list_diff(3, {child(f.u)}), {}, true},
      {"from-move insert of a child the list does not hold",
       f.ml.id(),
       list_diff(3, {child(other)}, 0, true),
       {},
       true},
      {"from-move insert of an old id the table leads to a held child",
       f.ml.id(),
       list_diff(3, {child(other)}, 0, true),
       {{other, f.u}},
       false},
      // Deleted at 1 and inserted at 0: the move plan takes it, whatever the mark.
      {"a planned move", f.ml.id(), list_diff(0, {child(f.u), child(f.a)}, 2), {}, false},
      {"from-move insert while the delta deletes other elements",
       f.ml.id(),
       list_diff(0, {child(f.u)}, 1, true),
       {},
       false},
      // The first insert takes the last copy as its move; the first copy is really deleted, so
      // the second insert has to create the child again.
      {"a held child the delta really deletes",
       f.dup.id(),
       list_diff(0, {child(f.v), child(f.v)}, 2, true),
       {},
       true},
      {"the same child kept",
       f.dup.id(),
       list_diff(0, {child(f.v), child(f.v)}, 1, true),
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ContainerIdSet, QuomError> r =
        run_check(f, batch_of({{c.list, Diff(c.diff)}}), c.remap);
    if (c.refused) {
      EXPECT_THAT(r, IsErr(kRefusedU7));
    } else {
      EXPECT_THAT(r, IsOkAndHolds(ContainerIdSet{}));
    }
  }
}

TEST(RevertPrecheck, NativePlansAreJudgedByTheChildrenTheyCreate) {
  PrecheckDoc f;
  // The diff itself would be refused: a new Unknown(7) child, not from a move.
  const Diff refused_diff = list_diff(0, {child(normal(1, kU7))});
  const ContainerID u7 = normal(2, kU7);
  struct Case {
    const char* name;
    undo::movable_list::PlanMap plans;
    bool refused;
  };
  std::vector<Case> cases;
  cases.push_back({"no plan: the diff is read", {}, true});
  cases.push_back({"created set with an unknown child", {}, true});
  cases.back().plans.emplace(f.ml.id(), native_plan({f.a, u7}));
  cases.push_back({"created set of known children: the diff is not read", {}, false});
  cases.back().plans.emplace(f.ml.id(), native_plan({f.a}, {f.u}));
  cases.push_back({"a diff plan: the diff is read", {}, true});
  cases.back().plans.emplace(f.ml.id(), undo::movable_list::Plan(undo::movable_list::Plan::Diff{}));
  // Plans are found by the id the batch names, not by another list's.
  cases.push_back({"a native plan of another list", {}, true});
  cases.back().plans.emplace(f.dup.id(), native_plan({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ContainerIdSet, QuomError> r =
        run_check(f, batch_of({{f.ml.id(), Diff(refused_diff)}}), {}, c.plans);
    if (c.refused) {
      EXPECT_THAT(r, IsErr(kRefusedU7));
    } else {
      EXPECT_THAT(r, IsOkAndHolds(ContainerIdSet{}));
    }
  }
}

// The batches of the undo manager always hold a diff for every id of their order list.
TEST(RevertPrecheckDeathTest, AnOrderEntryWithoutADiffStops) {
  QuomDoc doc;
  DiffBatch batch;
  batch.order.push_back(normal(1, ContainerType::Text));
  EXPECT_DEATH((void)undo::check_apply_diff_creates_no_unknown_container(doc, batch, {}, {}),
               "no entry found for key");
}

}  // namespace precheck_test_local
}  // namespace
}  // namespace quom
