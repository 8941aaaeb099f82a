// A snapshot's op-log section names its version twice, by vector and by frontiers: a blob whose
// frontiers are not the heads of what the vector covers is refused, since its document would
// export histories that read as less than it holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/encoding/tests/soak_fixture.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace snapshot_frontiers_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::soak;

// The snapshot with its op-log "fr" entry replaced.
Bytes with_frontiers(const Bytes& snapshot, const Frontiers& fr) {
  fast_snapshot::Snapshot sections = snapshot_test::sections_of(snapshot);
  KvWrapper oplog = KvWrapper::new_mem();
  EXPECT_TRUE(oplog.import(sections.oplog_bytes).ok());
  EXPECT_THAT(oplog.insert(Bytes{'f', 'r'}, kv::SharedBytes(fr.encode())), IsOk());
  sections.oplog_bytes = oplog.export_all();
  return snapshot_test::blob_of(sections);
}

TEST(SnapshotFrontiers, FrontiersThatAreNotTheHeadsAreRefused) {
  doc_test::FixedPeerIds peers({1, 2});
  const QuomDoc a = replica();
  const TreeHandler tree = *a.try_get_tree("tr");
  {
    auto slot = a.inner()->txn->lock();
    ASSERT_THAT(tree.create_with_txn(**slot, TreeParentId::Root{}, 0), IsOk());
  }
  a.commit_internal({}, false);
  ASSERT_THAT(a.try_get_text("t")->insert(0, "abcdef", richtext::PosType::kUnicode), IsOk());
  a.commit_internal({}, false);
  const Bytes snapshot = exported(a, ExportMode::Snapshot{});
  const Frontiers heads = a.inner()->oplog->lock()->dag().frontiers();
  ASSERT_EQ(heads, Frontiers(ID{1, 6}));

  Frontiers beside(ID{1, 6});
  beside.push(ID{2, 0});
  const struct {
    const char* name;
    Frontiers fr;
  } kCases[] = {{"none", Frontiers{}},
                {"an op below the head", Frontiers(ID{1, 0})},
                {"the head and an op the history lacks", beside}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QuomDoc receiver;  // auto-commit off: a snapshot loads into an empty document only
    Result<ImportStatus, QuomError> status =
        receiver.import_with_history_mode(with_frontiers(snapshot, c.fr), InternalString(), false);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().get_if<QuomError::DecodeDataCorruptionError>(), nullptr)
        << to_string(status.error());
    EXPECT_TRUE(snapshot_test::is_empty_doc(receiver));
  }
  const QuomDoc receiver;
  ASSERT_THAT(
      receiver.import_with_history_mode(with_frontiers(snapshot, heads), InternalString(), false),
      IsOk());
  EXPECT_EQ(read_doc(receiver), read_doc(a));
}

}  // namespace snapshot_frontiers_test_local
}  // namespace
}  // namespace quom
