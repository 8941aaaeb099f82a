// Two replicas that meet through update blobs, at the op-log level, and the readers against
// damaged blobs.
#include <cstdint>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace fast_updates_sync_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

QuomDoc new_doc() {
  QuomDoc doc;
  doc.start_auto_commit();
  return doc;
}

// A few commits on a text, a map and a movable list, each tagged with `tag`.
void edit(const QuomDoc& doc, char tag, int rounds) {
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  const ContainerIdx map = root(doc, "map", ContainerType::Map);
  const ContainerIdx list = root(doc, "list", ContainerType::MovableList);
  for (int i = 0; i < rounds; ++i) {
    edit_in_slot(doc, text, text_insert(std::string(2, tag), 0), insert_hint(0, 2));
    set_in_slot(doc, map, std::string(1, tag), QuomValue(int64_t{i}));
    edit_in_slot(doc, list, RawListOp(RawListOp::Insert{QuomList{QuomValue(int64_t{i})}, 0}),
                 EventHint::InsertList{1, 0});
    commit_and_renew(doc);
  }
}

Bytes updates_for(const QuomDoc& from, const QuomDoc& to) {
  return from.export_(ExportMode::Updates{to.oplog_vv()}).value();
}

Result<ImportStatus, QuomError> import_oplog(const QuomDoc& doc, const Bytes& blob) {
  const ParsedBlob parsed = QUOM_TRY(parse_blob_header(blob));
  auto oplog = doc.inner()->oplog->lock();
  return decode_oplog(*oplog, parsed, false);
}

Frontiers frontiers(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}

TEST(FastUpdatesSync, TwoReplicasConvergeWhicheverImportsFirst) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first);
    FixedPeerIds peers({1, 2});
    QuomDoc a = new_doc();
    QuomDoc b = new_doc();
    edit(a, 'a', 3);
    edit(b, 'b', 2);

    QuomDoc& first = a_first ? a : b;
    QuomDoc& second = a_first ? b : a;
    const Bytes to_first = updates_for(second, first);
    ASSERT_THAT(import_oplog(first, to_first), IsOk());
    const Bytes to_second = updates_for(first, second);
    Result<ImportStatus, QuomError> status = import_oplog(second, to_second);
    ASSERT_THAT(status, IsOk());
    EXPECT_FALSE(status->pending.has_value());

    EXPECT_EQ(a.oplog_vv(), (VersionVector{{1, 12}, {2, 8}}));
    EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
    EXPECT_EQ(frontiers(a), frontiers(b));
    EXPECT_EQ(frontiers(a).size(), 2u);

    // Importing a blob again adds nothing.
    Result<ImportStatus, QuomError> again = import_oplog(second, to_second);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->applied, VersionRange());
    EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
    // Nothing is left to send either way.
    EXPECT_EQ(updates_for(a, b).size(), kBlobHeaderSize);
    EXPECT_EQ(updates_for(b, a).size(), kBlobHeaderSize);
  }
}

TEST(FastUpdatesSync, AReplicaRebuiltFromTheFullBlobHasTheSameHistory) {
  FixedPeerIds peers({1, 2, 3});
  QuomDoc a = new_doc();
  QuomDoc b = new_doc();
  edit(a, 'a', 2);
  ASSERT_THAT(import_oplog(b, updates_for(a, b)), IsOk());
  edit(b, 'b', 2);
  ASSERT_THAT(import_oplog(a, updates_for(b, a)), IsOk());

  QuomDoc c = new_doc();
  ASSERT_THAT(import_oplog(c, a.export_(ExportMode::Updates{}).value()), IsOk());
  EXPECT_EQ(c.oplog_vv(), a.oplog_vv());
  EXPECT_EQ(frontiers(c), frontiers(a));
  EXPECT_EQ(stored_changes(c).size(), stored_changes(a).size());
}

// Truncated and mutated blobs through the header check and both readers: each gives a value or
// an error, never a crash, and a refused blob leaves the op log's version as it was.
TEST(FastUpdatesSync, DamagedBlobsAreValuesOrErrors) {
  FixedPeerIds peers({1, 2, 3});
  QuomDoc a = new_doc();
  QuomDoc b = new_doc();
  edit(a, 'a', 3);
  edit(b, 'b', 2);
  ASSERT_THAT(import_oplog(a, updates_for(b, a)), IsOk());
  const Bytes good = a.export_(ExportMode::Updates{}).value();

  std::mt19937 rng(20261217);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Bytes blob = good;
    if (round % 3 == 0) {
      blob.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(rng));
    } else {
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips && !blob.empty(); ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, blob.size() - 1)(rng);
        blob[at] = static_cast<uint8_t>(rng());
      }
    }
    (void)parse_blob_header(blob);
    const BytesView body = BytesView(blob).subspan(std::min(blob.size(), kBlobHeaderSize));
    for (BlobMode mode : {BlobMode::kFastUpdates, BlobMode::kFastSnapshot}) {
      OpLog fresh{SharedArena(), Configure()};
      Result<ImportStatus, QuomError> status = decode_oplog(fresh, ParsedBlob{mode, body}, false);
      if (!status.ok()) continue;
      // Whatever was accepted is a history the writer can export again.
      EXPECT_FALSE(fresh.change_store().corrupt_block_error().has_value());
    }
    QuomDoc c = new_doc();
    const VersionVector before = c.oplog_vv();
    Result<ImportStatus, QuomError> header_first = import_oplog(c, blob);
    if (!header_first.ok()) {
      EXPECT_EQ(c.oplog_vv(), before);
    }
  }
}

}  // namespace fast_updates_sync_test_local
}  // namespace
}  // namespace quom
