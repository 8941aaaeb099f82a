// The snapshot writers that check the document out: the snapshot at a version, the full snapshot
// of a detached document, and the load of a snapshot without a state section.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace snapshot_at_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::snapshot_test;

constexpr PeerID kA = 11;
constexpr PeerID kB = 12;

// Counts the batches a document delivers.
struct Deliveries {
  explicit Deliveries(const QuomDoc& doc)
      : sub(doc.subscribe_root([this](const DiffEvent& e) {
          origins.emplace_back(e.from.origin.str());
          kinds.push_back(e.from.by);
        })) {}
  std::vector<std::string> origins;
  std::vector<EventTriggerKind> kinds;
  Subscription sub;
};

void checkout(const QuomDoc& doc, const Frontiers& to) {
  auto slot = doc.inner()->txn->lock();
  ASSERT_THAT(doc._checkout_without_emitting(to, false), IsOk());
  (void)doc.drop_pending_events();
}

std::set<Bytes> state_keys(const Bytes& blob) {
  KvWrapper kv = KvWrapper::new_mem();
  EXPECT_TRUE(kv.import(*sections_of(blob).state_bytes).ok());
  return kv.keys();
}

// `early` holds the first two commits of `late`, which also has a third, and then a fourth that
// creates a map under "map"."later".
struct TwoVersions {
  FixedPeerIds peers{{kA, kA, kB, kB, kB, kB}};
  QuomDoc early;
  QuomDoc late;
  std::optional<ContainerID> later;
  TwoVersions() {
    build(early, false);
    build(late);
    Transaction txn = open_txn(late);
    later = next_child(txn, late, ContainerType::Map);
    const ContainerIdx map = root(late, "map", ContainerType::Map);
    apply(txn, late, map, map_set("later", QuomValue(*later)),
          map_hint("later", QuomValue(*later)));
    apply(txn, late, idx_of(late, *later), map_set("x", QuomValue(1)), map_hint("x", QuomValue(1)));
    commit(txn);
  }
};

TEST(SnapshotAt, WritesTheHistoryAndStatesUpToTheVersionAndReturns) {
  TwoVersions v;
  const std::map<std::string, QuomValue> latest = root_values(v.late);
  const Frontiers shown = state_frontiers(v.late);
  Deliveries seen(v.late);
  Result<Bytes, QuomEncodeError> blob =
      v.late.export_(ExportMode::SnapshotAt{oplog_frontiers(v.early)});
  ASSERT_THAT(blob, IsOk());
  EXPECT_TRUE(seen.origins.empty());
  EXPECT_EQ(state_frontiers(v.late), shown);
  EXPECT_FALSE(v.late.is_detached());
  EXPECT_EQ(root_values(v.late), latest);

  EXPECT_FALSE(state_keys(*blob).contains(v.later->to_bytes()));
  QuomDoc loaded;
  ASSERT_THAT(load(loaded, *blob), IsOk());
  EXPECT_EQ(root_values(loaded), root_values(v.early));
  EXPECT_EQ(loaded.oplog_vv(), v.early.oplog_vv());
  EXPECT_EQ(oplog_frontiers(loaded), oplog_frontiers(v.early));
  EXPECT_EQ(state_frontiers(loaded), oplog_frontiers(v.early));

  // At the latest version it is the full history.
  Result<Bytes, QuomEncodeError> now = v.late.export_(ExportMode::SnapshotAt{shown});
  ASSERT_THAT(now, IsOk());
  QuomDoc whole;
  ASSERT_THAT(load(whole, *now), IsOk());
  EXPECT_EQ(root_values(whole), latest);
  EXPECT_EQ(whole.oplog_vv(), v.late.oplog_vv());
}

TEST(SnapshotAt, ExportsWithAutoCommitRenewTheTransaction) {
  TwoVersions v;
  v.late.start_auto_commit();
  for (ExportMode mode : {ExportMode(ExportMode::Snapshot{}),
                          ExportMode(ExportMode::SnapshotAt{oplog_frontiers(v.early)})}) {
    SCOPED_TRACE(debug_string(mode));
    ASSERT_THAT(v.late.export_(mode), IsOk());
    EXPECT_TRUE(in_transaction(v.late));
    EXPECT_FALSE(v.late.is_detached());
    EXPECT_EQ(state_frontiers(v.late), oplog_frontiers(v.late));
  }
}

TEST(SnapshotAt, ADetachedDocumentStaysAtItsVersion) {
  TwoVersions v;
  const Frontiers first(ID{kA, 0});
  checkout(v.late, first);
  ASSERT_TRUE(v.late.is_detached());
  const std::map<std::string, QuomValue> shown = root_values(v.late);
  Deliveries seen(v.late);
  Result<Bytes, QuomEncodeError> blob =
      v.late.export_(ExportMode::SnapshotAt{oplog_frontiers(v.early)});
  ASSERT_THAT(blob, IsOk());
  EXPECT_TRUE(seen.origins.empty());
  EXPECT_TRUE(v.late.is_detached());
  EXPECT_EQ(state_frontiers(v.late), first);
  EXPECT_EQ(root_values(v.late), shown);
  QuomDoc loaded;
  ASSERT_THAT(load(loaded, *blob), IsOk());
  EXPECT_EQ(root_values(loaded), root_values(v.early));
}

TEST(SnapshotAt, AnOpenStateTransactionFailsAndLeavesTheFlag) {
  TwoVersions v;
  Transaction txn = open_txn(v.late);
  // To the version shown: the checkout has nothing to do, the writer refuses.
  Result<Bytes, QuomEncodeError> same =
      v.late.export_(ExportMode::SnapshotAt{state_frontiers(v.late)});
  ASSERT_FALSE(same.ok());
  ASSERT_NE(same.error().get_if<QuomEncodeError::InternalError>(), nullptr);
  EXPECT_THAT(same.error().get_if<QuomEncodeError::InternalError>()->message,
              ::testing::StartsWith(
                  "encode_snapshot_at: state is unexpectedly still in a transaction at "));
  EXPECT_FALSE(v.late.is_detached());
  // To an earlier one: the checkout's apply refuses after the checkout set the flag; the flag
  // read at entry comes back.
  Result<Bytes, QuomEncodeError> earlier =
      v.late.export_(ExportMode::SnapshotAt{oplog_frontiers(v.early)});
  ASSERT_FALSE(earlier.ok());
  EXPECT_FALSE(v.late.is_detached());
  EXPECT_EQ(state_frontiers(v.late), oplog_frontiers(v.late));
}

TEST(DetachedSnapshot, CarriesTheLatestStateAndStaysDetached) {
  TwoVersions v;
  const Frontiers at = oplog_frontiers(v.early);
  const std::map<std::string, QuomValue> latest = root_values(v.late);
  checkout(v.late, at);
  ASSERT_TRUE(v.late.is_detached());
  EXPECT_EQ(root_values(v.late), root_values(v.early));
  Deliveries seen(v.late);
  Result<Bytes, QuomEncodeError> blob = v.late.export_(ExportMode::Snapshot{});
  ASSERT_THAT(blob, IsOk());
  EXPECT_TRUE(seen.origins.empty());
  EXPECT_TRUE(v.late.is_detached());
  EXPECT_EQ(state_frontiers(v.late), at);
  EXPECT_EQ(root_values(v.late), root_values(v.early));
  EXPECT_TRUE(state_keys(*blob).contains(v.later->to_bytes()));
  QuomDoc loaded;
  ASSERT_THAT(load(loaded, *blob), IsOk());
  EXPECT_EQ(root_values(loaded), latest);
  EXPECT_EQ(loaded.oplog_vv(), v.late.oplog_vv());
  EXPECT_FALSE(loaded.is_detached());
}

TEST(StatelessSnapshot, TheStateIsComputedFromTheHistoryAsAnImport) {
  TwoVersions v;
  fast_snapshot::Snapshot s = sections_of(v.late.export_(ExportMode::Snapshot{}).value());
  s.state_bytes.reset();
  QuomDoc loaded;
  Deliveries seen(loaded);
  ASSERT_THAT(load(loaded, blob_of(s), "peer"), IsOk());
  EXPECT_EQ(root_values(loaded), root_values(v.late));
  EXPECT_EQ(state_frontiers(loaded), oplog_frontiers(v.late));
  EXPECT_FALSE(loaded.is_detached());
  EXPECT_EQ(seen.origins, std::vector<std::string>{"peer"});
  EXPECT_EQ(seen.kinds, std::vector<EventTriggerKind>{EventTriggerKind::kImport});
  // It edits on as any loaded document.
  Transaction txn = open_txn(loaded);
  apply(txn, loaded, root(loaded, "text", ContainerType::Text), text_insert("?", 0),
        insert_hint(0, 1));
  commit(txn);
  EXPECT_EQ(loaded.oplog_vv().get(kB), 1);
}

}  // namespace snapshot_at_test_local
}  // namespace
}  // namespace quom
