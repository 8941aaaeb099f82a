// The revert pre-check on containers that are gone or new for the batch: unreachable ones and
// those under a container an earlier diff deletes are skipped; those the batch creates are
// examined without a handle; mergeable children the batch sets keep what is under them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/undo/precheck.h"
#include "quom-internal/undo/tests/precheck_test_util.h"

namespace quom {
namespace {
namespace precheck_gone_test_local {

using ::quom::testing::batch_of;
using ::quom::testing::child;
using ::quom::testing::IsErr;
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

// A diff that the check refuses whenever it examines it.
Diff sets_unknown_child() {
  return map_diff("x", child(ContainerID::new_normal(ID{42, 1}, kU7)));
}

struct Case {
  std::string name;
  std::vector<std::pair<ContainerID, Diff>> batch;
  // The skipped ids on success; none when the batch is refused.
  std::optional<ContainerIdSet> skipped;
  ContainerRemap remap = {};
  undo::movable_list::PlanMap plans = {};
};

void run_cases(const PrecheckDoc& f, std::vector<Case>& cases) {
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ContainerIdSet, QuomError> r =
        run_check(f, batch_of(std::move(c.batch)), c.remap, c.plans);
    if (c.skipped) {
      EXPECT_THAT(r, IsOkAndHolds(*c.skipped));
    } else {
      EXPECT_THAT(r, IsErr(kRefusedU7));
    }
  }
}

TEST(RevertPrecheckGone, UnreachableContainersAndThoseAnEarlierDiffDeletesAreSkipped) {
  PrecheckDoc f;
  {
    auto state = f.doc.inner()->state->lock();
    for (const ContainerID& id : {f.g, f.mm, f.e}) EXPECT_FALSE(state->get_reachable(id));
    for (const ContainerID& id : {f.d, f.ac, f.lx, f.cl, f.mml})
      EXPECT_TRUE(state->get_reachable(id));
  }
  EXPECT_EQ(f.dup.get_value(), QuomValue(QuomList{QuomValue(f.v), QuomValue(f.v)}));
  const TreeExternalDiff tree_delete = TreeExternalDiff::Delete{TreeParentId::Root{}, 0};
  std::vector<Case> cases;
  cases.push_back({"reachable: examined", {}, std::nullopt});
  cases.back().batch.emplace_back(f.d, sets_unknown_child());
  cases.push_back({"unreachable", {}, ContainerIdSet{f.g}});
  cases.back().batch.emplace_back(f.g, sets_unknown_child());
  cases.push_back({"unreachable, and a later pair examined", {}, std::nullopt});
  cases.back().batch.emplace_back(f.g, sets_unknown_child());
  cases.back().batch.emplace_back(f.c, sets_unknown_child());
  cases.push_back({"under a child an earlier map diff deletes", {}, ContainerIdSet{f.d}});
  cases.back().batch.emplace_back(f.m.id(), map_diff("kid", std::nullopt));
  cases.back().batch.emplace_back(f.d, sets_unknown_child());
  cases.push_back({"the child an earlier map diff overwrites", {}, ContainerIdSet{f.c}});
  cases.back().batch.emplace_back(f.m.id(), map_diff("kid", ValueOrHandler(QuomValue(1))));
  cases.back().batch.emplace_back(f.c, sets_unknown_child());
  cases.push_back({"under a child only a later diff deletes", {}, std::nullopt});
  cases.back().batch.emplace_back(f.d, sets_unknown_child());
  cases.back().batch.emplace_back(f.m.id(), map_diff("kid", std::nullopt));
  cases.push_back({"the child an earlier list diff deletes", {}, ContainerIdSet{f.a}});
  cases.back().batch.emplace_back(f.ml.id(), list_diff(0, {}, 1));
  cases.back().batch.emplace_back(f.a, sets_unknown_child());
  cases.push_back({"under a child an earlier movable-list diff deletes", {}, ContainerIdSet{f.ac}});
  cases.back().batch.emplace_back(f.ml.id(), list_diff(0, {QuomValue(1)}, 1));
  cases.back().batch.emplace_back(f.ac, sets_unknown_child());
  // Deleted and inserted again by a movable list's diff, A is moved, not deleted.
  cases.push_back({"under a child an earlier movable-list diff moves", {}, std::nullopt});
  cases.back().batch.emplace_back(f.ml.id(), list_diff(0, {QuomValue(1), child(f.a)}, 1));
  cases.back().batch.emplace_back(f.ac, sets_unknown_child());
  cases.push_back({"a child a native plan removes", {}, ContainerIdSet{f.a}});
  cases.back().batch.emplace_back(f.ml.id(), list_diff(0, {}));
  cases.back().batch.emplace_back(f.a, sets_unknown_child());
  cases.back().plans.emplace(f.ml.id(), native_plan({}, {f.a}));
  cases.push_back(
      {"under the meta map of a node an earlier tree diff deletes", {}, ContainerIdSet{f.lx}});
  cases.back().batch.emplace_back(f.tr.id(), tree_diff(f.live, tree_delete));
  cases.back().batch.emplace_back(f.lx, sets_unknown_child());
  // The delete of a node the table says was re-created reaches the new node, not this one.
  cases.push_back({"a tree delete of a node the table re-created", {}, std::nullopt});
  cases.back().batch.emplace_back(f.tr.id(), tree_diff(f.live, tree_delete));
  cases.back().batch.emplace_back(f.lx, sets_unknown_child());
  cases.back().remap.emplace(meta_of(f.live), f.d);
  run_cases(f, cases);
}

TEST(RevertPrecheckGone, MergeableChildrenTheBatchSetsKeepTheirContainersExamined) {
  PrecheckDoc f;
  // M was the mergeable child under "mm"; E lies under it; the key is deleted.
  std::vector<Case> cases;
  cases.push_back({"unreachable under a mergeable child", {}, ContainerIdSet{f.e}});
  cases.back().batch.emplace_back(f.e, sets_unknown_child());
  cases.push_back({"the batch sets the mergeable child first", {}, std::nullopt});
  cases.back().batch.emplace_back(f.m.id(), map_diff("mm", child(f.mm)));
  cases.back().batch.emplace_back(f.e, sets_unknown_child());
  // The set marks the child whichever pair comes first.
  cases.push_back({"the batch sets it after", {}, std::nullopt});
  cases.back().batch.emplace_back(f.e, sets_unknown_child());
  cases.back().batch.emplace_back(f.m.id(), map_diff("mm", child(f.mm)));
  // Set again under its own key, MML is found again with its content, U3 included; set under
  // another key it is derived anew, empty.
  const Diff moves_u3 = list_diff(1, {child(f.u3)}, 0, true);
  cases.push_back({"a mergeable list set under its own key", {}, ContainerIdSet{}});
  cases.back().batch.emplace_back(f.m.id(), map_diff("mml", child(f.mml)));
  cases.back().batch.emplace_back(f.mml, Diff(moves_u3));
  cases.push_back({"a mergeable list set under another key", {}, std::nullopt});
  cases.back().batch.emplace_back(f.m.id(), map_diff("other", child(f.mml)));
  cases.back().batch.emplace_back(f.mml, Diff(moves_u3));
  cases.push_back({"under its own key, through the table", {}, std::nullopt});
  cases.back().batch.emplace_back(f.m.id(), map_diff("mml", child(f.mml)));
  cases.back().batch.emplace_back(f.mml, Diff(moves_u3));
  cases.back().remap.emplace(f.mml, f.cl);
  run_cases(f, cases);
}

TEST(RevertPrecheckGone, ContainersTheBatchCreatesAreExaminedWithoutAHandle) {
  PrecheckDoc f;
  // CL holds the Unknown(7) child U2: as a movable list the from-move insert passes.
  const Diff moves_u2 = list_diff(1, {child(f.u2)}, 0, true);
  std::vector<Case> cases;
  cases.push_back({"a movable list the document holds", {}, ContainerIdSet{}});
  cases.back().batch.emplace_back(f.cl, Diff(moves_u2));
  cases.push_back({"the same list set anew by an earlier map diff", {}, std::nullopt});
  cases.back().batch.emplace_back(f.m.id(), map_diff("cl2", child(f.cl)));
  cases.back().batch.emplace_back(f.cl, Diff(moves_u2));
  cases.push_back({"inserted anew by an earlier list diff", {}, std::nullopt});
  cases.back().batch.emplace_back(f.l.id(), list_diff(0, {child(f.cl)}));
  cases.back().batch.emplace_back(f.cl, Diff(moves_u2));
  cases.push_back({"brought in by an earlier native plan", {}, std::nullopt});
  cases.back().batch.emplace_back(f.ml.id(), list_diff(0, {}));
  cases.back().batch.emplace_back(f.cl, Diff(moves_u2));
  cases.back().plans.emplace(f.ml.id(), native_plan({f.cl}));
  // A fresh container is never tested for being gone: G's diff is examined.
  cases.push_back({"an unreachable map set anew", {}, std::nullopt});
  cases.back().batch.emplace_back(f.m.id(), map_diff("g2", child(f.g)));
  cases.back().batch.emplace_back(f.g, sets_unknown_child());
  cases.push_back({"the meta map of a deleted node", {}, ContainerIdSet{meta_of(f.dead)}});
  cases.back().batch.emplace_back(meta_of(f.dead), sets_unknown_child());
  cases.push_back({"the meta map of a node an earlier tree diff creates", {}, std::nullopt});
  cases.back().batch.emplace_back(
      f.tr.id(), tree_diff(f.dead, TreeExternalDiff::Create{TreeParentId::Root{}, 0, {}}));
  cases.back().batch.emplace_back(meta_of(f.dead), sets_unknown_child());
  run_cases(f, cases);
}

TEST(RevertPrecheckGone, RemapsAndUnknownKindContainers) {
  PrecheckDoc f;
  const ContainerID old_g = ContainerID::new_normal(ID{42, 3}, ContainerType::Map);
  std::vector<Case> cases;
  // With an empty table nothing is remapped, so an unreachable container is found gone.
  cases.push_back({"empty table", {}, ContainerIdSet{f.g}});
  cases.back().batch.emplace_back(f.g, sets_unknown_child());
  // A remapped container is not tested for being gone.
  cases.push_back({"remapped onto the unreachable container", {}, std::nullopt});
  cases.back().batch.emplace_back(old_g, sets_unknown_child());
  cases.back().remap.emplace(old_g, f.g);
  // Skipped ids are the ids the order list names, before resolution.
  cases.push_back({"an unremapped id skipped under its own name", {}, ContainerIdSet{f.g}});
  cases.back().batch.emplace_back(f.g, sets_unknown_child());
  cases.back().remap.emplace(old_g, f.d);
  // The table also leads the handle to the container it names now.
  cases.push_back({"remapped onto a held movable list", {}, ContainerIdSet{}});
  cases.back().batch.emplace_back(old_g, list_diff(1, {child(f.u2)}, 0, true));
  cases.back().remap.emplace(old_g, f.cl);
  // A container of an unknown kind cannot be edited here, so its diff is not examined.
  cases.push_back({"a container of an unknown kind", {}, ContainerIdSet{}});
  cases.back().batch.emplace_back(f.mu, sets_unknown_child());
  cases.back().batch.emplace_back(f.u, list_diff(0, {child(f.u2)}));
  cases.push_back({"remapped onto a container of an unknown kind", {}, ContainerIdSet{}});
  cases.back().batch.emplace_back(old_g, sets_unknown_child());
  cases.back().remap.emplace(old_g, f.mu);
  run_cases(f, cases);
}

}  // namespace precheck_gone_test_local
}  // namespace
}  // namespace quom
