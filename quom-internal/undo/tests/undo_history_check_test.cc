// The strict parse of the stored history before a document's first revert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/undo/tests/undo_manager_test_util.h"
#include "quom-internal/undo/undo_manager.h"

namespace quom {
namespace {
namespace undo_history_check_test_local {

using namespace undo_manager_test;
using ::testing::StartsWith;
constexpr PeerID kA = 1;
constexpr PeerID kC = 3;
const Result<bool, QuomError> kTrue = true;

// Replaces the stored block starting at `id` by one whose header decodes but whose ops do not.
// Returns false when the store holds no such block.
// The document must not read that block until then.
bool damage_block(const QuomDoc& doc, const ID& id) {
  auto oplog = doc.inner()->oplog->lock();
  auto kv = oplog->change_store().external_kv().lock();
  std::optional<kv::SharedBytes> bytes = (*kv)->get(block_key(id));
  if (!bytes) return false;
  const Bytes copy(bytes->view().begin(), bytes->view().end());
  EncodedBlock block = EncodedBlock::decode(copy).value();
  block.ops = {};
  if (!(*kv)->set(block_key(id), kv::SharedBytes(block.encode())).ok()) return false;
  // Read from the store again, as after a snapshot load.
  oplog->change_store().inner().lock()->forget_block(id);
  return true;
}

TEST(UndoHistoryCheck, ADamagedStoredBlockRefusesTheFirstUndoAndChangesNothing) {
  FixedPeerIds peers({kA, kC});
  QuomDoc a = replica();
  type(a, 0, "old history");
  commit(a);
  QuomDoc c = replica();
  import_ok(c, exported(a, ExportMode::Snapshot{}));
  ASSERT_TRUE(damage_block(c, ID{kA, 0}));

  UndoManager undo(c);
  type(c, 0, "mine ");
  commit(c);
  ASSERT_EQ(undo.undo_size(), 1u);
  const VersionVector vv = c.oplog_vv();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<bool, QuomError> r = undo.undo();
    ASSERT_FALSE(r.ok());
    const auto* e = std::get_if<QuomError::DecodeError>(&r.error().variant);
    ASSERT_NE(e, nullptr) << to_string(r.error());
    EXPECT_THAT(e->message, StartsWith("cannot parse change block 0@1"));
    EXPECT_EQ(undo.undo_size(), 1u);
    EXPECT_FALSE(undo.can_redo());
    EXPECT_EQ(c.oplog_vv(), vv);
    EXPECT_EQ(content(c), "mine old history");
  }
  type(c, 0, "!");  // the transaction was renewed
  commit(c);
  EXPECT_EQ(content(c), "!mine old history");
}

TEST(UndoHistoryCheck, AnIntactLoadedHistoryRevertsNormally) {
  FixedPeerIds peers({kA, kC});
  QuomDoc a = replica();
  type(a, 0, "old");
  commit(a);
  QuomDoc c = replica();
  import_ok(c, exported(a, ExportMode::Snapshot{}));
  UndoManager undo(c);
  type(c, 3, "!");
  commit(c);
  type(c, 4, "?");
  commit(c);
  EXPECT_EQ(undo.undo(), kTrue);
  EXPECT_EQ(undo.undo(), kTrue);
  EXPECT_EQ(content(c), "old");
}

}  // namespace undo_history_check_test_local
}  // namespace
}  // namespace quom
