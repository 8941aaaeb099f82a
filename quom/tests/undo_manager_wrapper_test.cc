#include "quom/undo_manager.h"

#include <gtest/gtest.h>

#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/commit_options.h"

namespace quom {
namespace {
namespace undo_manager_wrapper_test_local {

TEST(UndoManagerWrapper, KeepsAtMostOneHundredSteps) {
  QuomDoc doc;
  doc.start_auto_commit();
  api::UndoManager undo = api::UndoManager::new_(doc);
  CommitOptions renew;
  renew.immediate_renew = true;
  int64_t now = 0;
  undo.engine().set_clock([&] { return now++; });
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(doc.try_get_text("t")->insert(i, "x", richtext::PosType::kUnicode).ok());
    doc.commit_internal(renew, false);
  }
  EXPECT_EQ(undo.engine().undo_size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(undo.undo().value());
  EXPECT_FALSE(undo.can_undo());
  EXPECT_TRUE(undo.can_redo());
  EXPECT_EQ(doc.try_get_text("t")->to_string(), "x");
}

}  // namespace undo_manager_wrapper_test_local
}  // namespace
}  // namespace quom
