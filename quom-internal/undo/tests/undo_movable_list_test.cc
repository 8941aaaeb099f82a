// Undo of movable-list edits through the manager: element identities kept where the list still
// holds the element, re-created elements and child containers found through the remap tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/change/change.h"
#include "quom-internal/quom/tests/import_test_util.h"
#include "quom-internal/undo/apply_revert.h"
#include "quom-internal/undo/tests/movable_list_test_util.h"
#include "quom-internal/undo/undo_manager.h"

namespace quom {
namespace {
namespace undo_movable_list_test_local {

using ::quom::testing::IsOk;
using ::testing::ElementsAre;
using undo::movable_list::testing::ListDoc;

Result<bool, QuomError> ok_true = true;

// The kinds of the peer's ops from counter `from` on (commits of one peer may share a change).
std::vector<std::string> ops_since(const QuomDoc& doc, PeerID peer, Counter from) {
  std::vector<std::string> kinds;
  for (const Change& c : doc_test::stored_changes(doc)) {
    if (c.id.peer != peer) continue;
    for (const Op& op : c.ops) {
      if (op.counter < from) continue;
      const auto* list = std::get_if<InnerListOp>(&op.content.variant);
      const char* names[] = {"insert", "insert", "delete", "move", "set", "style", "style"};
      kinds.push_back(list ? names[list->variant.index()] : "other");
    }
  }
  return kinds;
}

TEST(UndoMovableList, UndoingAMoveMovesTheSameElementBack) {
  ListDoc d({1}, {"a", "b", "c"});
  UndoManager undo(d.doc);
  const std::vector<CompactIdLp> ids = d.ids();
  ASSERT_THAT(d.list.mov(0, 2), IsOk());
  d.commit();
  ASSERT_THAT(d.strings(), ElementsAre("b", "c", "a"));
  const Counter before = d.next_counter();
  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_THAT(d.strings(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(d.ids(), ids);
  EXPECT_THAT(ops_since(d.doc, d.peer(), before), ElementsAre("move"));
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_THAT(d.strings(), ElementsAre("b", "c", "a"));
  EXPECT_EQ(d.ids(), (std::vector<CompactIdLp>{ids[1], ids[2], ids[0]}));
}

TEST(UndoMovableList, ADeletedChildMapComesBackAsANewMapWithItsContent) {
  ListDoc d({1});
  UndoManager undo(d.doc);
  auto child = d.list.insert_container(0, Handler(MapHandler::new_detached()));
  ASSERT_THAT(child, IsOk());
  const MapHandler map = *child.value().get_if<MapHandler>();
  ASSERT_THAT(map.insert("k", QuomValue(int64_t{7})), IsOk());
  d.commit();
  ASSERT_THAT(d.list.delete_(0, 1), IsOk());
  d.commit();
  ASSERT_EQ(d.list.len(), 0u);

  EXPECT_EQ(undo.undo(), ok_true);
  ASSERT_EQ(d.list.len(), 1u);
  const std::optional<QuomValue> v = d.list.get(0);
  ASSERT_TRUE(v.has_value());
  const ContainerID* now = v->get_if<ContainerID>();
  ASSERT_NE(now, nullptr);
  EXPECT_NE(*now, map.id());
  const ContainerRemap table = *undo.shared()->containers.lock();
  ASSERT_TRUE(table.contains(map.id()));
  EXPECT_EQ(table.at(map.id()), *now);
  const MapHandler back = *d.doc.get_handler(*now)->get_if<MapHandler>();
  EXPECT_EQ(back.get("k"), QuomValue(int64_t{7}));
}

TEST(UndoMovableList, ReCreatedElementsAreFoundAgain) {
  ListDoc d({1}, {"a", "b", "c"});
  UndoManager undo(d.doc);
  ASSERT_THAT(d.list.mov(0, 2), IsOk());  // b c a
  d.commit();
  ASSERT_THAT(d.list.delete_(2, 1), IsOk());  // b c
  d.commit();
  EXPECT_EQ(undo.undo(), ok_true);
  ASSERT_THAT(d.strings(), ElementsAre("b", "c", "a"));
  // The move is undone on the re-created "a".
  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_THAT(d.strings(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_THAT(d.strings(), ElementsAre("b", "c"));
}

// The list edits are applied, then the last plan reports a vanished element: everything the
// revert applied goes, the tables stay as they were and the step waits for a retry.
TEST(UndoMovableList, AVanishedElementFailsTheRevertAndRollsItBack) {
  ListDoc d({1}, {"a", "b", "c"});
  UndoManager undo(d.doc);
  ASSERT_THAT(import_test::ml_set(d.doc, d.list, 1, QuomValue("B")), IsOk());
  ASSERT_THAT(d.list.mov(0, 2), IsOk());  // B c a
  d.commit();
  const std::vector<CompactIdLp> ids = d.ids();
  const VersionVector vv = d.doc.oplog_vv();
  const undo::movable_list::ElementRemap table{{CompactIdLp{42, 1}, CompactIdLp{43, 1}}};
  *undo.element_remap().lock() = table;
  undo::apply_seams().apply_native =
      [](const undo::movable_list::Plan& plan, const MovableListHandler& list, Transaction& txn,
         ContainerRemap& containers,
         undo::movable_list::ElementRemap& elements) -> Result<void, QuomError> {
    QUOM_TRY(plan.apply_native(list, txn, containers, elements));
    elements.insert_or_assign(CompactIdLp{44, 1}, CompactIdLp{45, 1});
    return err(QuomError::NotFoundError{"MovableList undo element or anchor disappeared"});
  };
  Result<bool, QuomError> r = undo.undo();
  undo::apply_seams() = {};
  EXPECT_THAT(r, ::quom::testing::IsErr(
                     QuomError::NotFoundError{"MovableList undo element or anchor disappeared"}));
  EXPECT_THAT(d.strings(), ElementsAre("B", "c", "a"));
  EXPECT_EQ(d.ids(), ids);
  d.commit();
  EXPECT_EQ(d.doc.oplog_vv(), vv);
  EXPECT_EQ(*undo.element_remap().lock(), table);
  EXPECT_EQ(undo.undo_size(), 1u);

  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_THAT(d.strings(), ElementsAre("a", "b", "c"));
}

}  // namespace undo_movable_list_test_local
}  // namespace
}  // namespace quom
