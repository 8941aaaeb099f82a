// The document's import of another replica's blob: the ways by mode and by what the document
// holds, parking, event delivery, and the rollback of every failure.
#include <array>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/tests/md5_blob.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace import_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::import_test;

constexpr PeerID kA = 11;
constexpr PeerID kB = 12;
constexpr PeerID kC = 13;

VersionRange range_of(std::vector<std::tuple<PeerID, Counter, Counter>> spans) {
  VersionRange r;
  for (const auto& [peer, start, end] : spans) r.insert(peer, start, end);
  return r;
}

// A's history: "hello" typed and m.k = 1, then " world" typed and a list started.
void edit_a(const QuomDoc& a) {
  ASSERT_THAT(text(a).insert(0, "hello", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(a).insert("k", QuomValue(1)), IsOk());
  commit(a);
  ASSERT_THAT(text(a).insert(5, " world", PosType::kUnicode), IsOk());
  ASSERT_THAT(list(a).insert(0, QuomValue("x")), IsOk());
  commit(a);
}

TEST(Import, ReimportingWhatIsHeldChangesNothing) {
  FixedPeerIds peers({kA, kB, kC});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  const QuomDoc once = replica();
  edit_a(a);
  const Bytes blob = updates_for(a, b);

  Result<ImportStatus, QuomError> first = import_blob(b, blob);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->applied, range_of({{kA, 0, 13}}));
  EXPECT_FALSE(first->pending.has_value());
  import_ok(once, blob);

  Batches batches(b);
  const Reading before = read(b);
  for (int i = 0; i < 2; ++i) {
    Result<ImportStatus, QuomError> again = import_blob(b, blob);
    ASSERT_THAT(again, IsOk());
    EXPECT_TRUE(again->applied.empty());
    EXPECT_FALSE(again->pending.has_value());
  }
  EXPECT_TRUE(batches.seen.empty());
  EXPECT_EQ(read(b), before);
  EXPECT_EQ(read(b), read(once));
  EXPECT_EQ(read(b), read(a));
}

TEST(Import, ChangesWithAMissingDependencyWaitAndTheirRootsExist) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  edit_a(a);
  // The second commit (counters 6 to 12) arrives first.
  const Bytes early = exported(a, ExportMode::UpdatesInRange{{IdSpan{kA, {0, 6}}}});
  const Bytes late = exported(a, ExportMode::UpdatesInRange{{IdSpan{kA, {6, 13}}}});
  const ContainerID t = ContainerID::new_root("t", ContainerType::Text);
  const ContainerID l = ContainerID::new_root("l", ContainerType::List);
  auto stored = [&](const ContainerID& id) {
    return b.inner()->state->lock()->store.contains_id(id);
  };
  ASSERT_FALSE(stored(t));
  ASSERT_FALSE(stored(l));

  Batches batches(b);
  Result<ImportStatus, QuomError> parked = import_blob(b, late);
  ASSERT_THAT(parked, IsOk());
  EXPECT_TRUE(parked->applied.empty());
  EXPECT_EQ(parked->pending, range_of({{kA, 6, 13}}));
  EXPECT_TRUE(b.oplog_vv().empty());
  EXPECT_TRUE(state_frontiers(b).empty());
  EXPECT_TRUE(stored(t));
  EXPECT_TRUE(stored(l));
  EXPECT_TRUE(read(b).roots.empty());
  EXPECT_TRUE(batches.seen.empty());
  EXPECT_EQ(parked_count(b), 1u);

  Result<ImportStatus, QuomError> released = import_blob(b, early);
  ASSERT_THAT(released, IsOk());
  EXPECT_EQ(released->applied, range_of({{kA, 0, 13}}));
  EXPECT_FALSE(released->pending.has_value());
  EXPECT_EQ(parked_count(b), 0u);
  EXPECT_EQ(read(b), read(a));
  EXPECT_EQ(batches.seen.size(), 1u);
}

TEST(Import, AChangeDependingOnAnotherOfTheSameBlobIsInserted) {
  // The later writer's peer sorts before and after the earlier one's.
  for (auto [first, second] : {std::pair{kA, kB}, std::pair{kB, kA}}) {
    SCOPED_TRACE(first);
    FixedPeerIds peers({first, second, kC});
    const QuomDoc x = replica();
    const QuomDoc y = replica();
    const QuomDoc z = replica();
    ASSERT_THAT(text(x).insert(0, "ab", PosType::kUnicode), IsOk());
    commit(x);
    import_ok(y, updates_for(x, y));
    ASSERT_THAT(text(y).insert(1, "-", PosType::kUnicode), IsOk());
    commit(y);
    Result<ImportStatus, QuomError> status = import_blob(z, updates_for(y, z));
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(status->applied, range_of({{first, 0, 2}, {second, 0, 1}}));
    EXPECT_FALSE(status->pending.has_value());
    EXPECT_EQ(text(z).to_string(), "a-b");
  }
}

// A blob whose history says one thing and whose state section another: a direct load shows the
// state section, an import as changes the history.
TEST(Import, AFastSnapshotLoadsWholeOnlyIntoAnEmptyDocument) {
  FixedPeerIds peers({kA, kB, kC, kC + 1});
  const QuomDoc a = replica();
  const QuomDoc other = replica();
  ASSERT_THAT(text(a).insert(0, "from a", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(other).insert(0, "other", PosType::kUnicode), IsOk());
  fast_snapshot::Snapshot mixed = snapshot_test::sections_of(exported(a, ExportMode::Snapshot{}));
  mixed.state_bytes =
      snapshot_test::sections_of(exported(other, ExportMode::Snapshot{})).state_bytes;
  const Bytes blob = snapshot_test::blob_of(mixed);

  const QuomDoc empty = replica();
  Result<ImportStatus, QuomError> loaded = import_blob(empty, blob);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->applied, range_of({{kA, 0, 6}}));
  EXPECT_EQ(text(empty).to_string(), "other");

  const QuomDoc holder = replica();
  ASSERT_THAT(map(holder).insert("own", QuomValue(1)), IsOk());
  commit(holder);
  Result<ImportStatus, QuomError> merged = import_blob(holder, blob);
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->applied, range_of({{kA, 0, 6}}));
  EXPECT_EQ(text(holder).to_string(), "from a");
  EXPECT_EQ(map(holder).get("own"), QuomValue(1));
  EXPECT_EQ(holder.oplog_vv().get(kA), 6);
  EXPECT_EQ(holder.oplog_vv().get(holder.peer_id()), 1);
}

TEST(Import, IntoADetachedDocumentOnlyTheHistoryGrows) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  ASSERT_THAT(map(b).insert("v", QuomValue(1)), IsOk());
  commit(b);
  const Frontiers v1 = oplog_frontiers(b);
  ASSERT_THAT(map(b).insert("v", QuomValue(2)), IsOk());
  commit(b);
  edit_a(a);
  ASSERT_THAT(checkout_test::checkout(b, v1), IsOk());
  ASSERT_TRUE(b.is_detached());
  (void)b.drop_pending_events();
  Batches batches(b);

  Result<ImportStatus, QuomError> status = import_blob(b, updates_for(a, b));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->applied, range_of({{kA, 0, 13}}));
  EXPECT_EQ(b.oplog_vv().get(kA), 13);
  EXPECT_EQ(state_frontiers(b), v1);
  EXPECT_TRUE(b.is_detached());
  EXPECT_EQ(map(b).get("v"), QuomValue(1));
  EXPECT_EQ(text(b).to_string(), "");
  EXPECT_TRUE(batches.seen.empty());

  ASSERT_THAT(checkout_test::checkout_to_latest(b, ""), IsOk());
  EXPECT_EQ(text(b).to_string(), "hello world");
  EXPECT_EQ(map(b).get("v"), QuomValue(2));
  EXPECT_EQ(map(b).get("k"), QuomValue(1));
}

using test_blobs::md5_blob;

TEST(Import, OldModesAreRefusedAndChangeNothing) {
  FixedPeerIds peers({kA});
  const QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "kept", PosType::kUnicode), IsOk());
  commit(doc);
  const Reading before = read(doc);
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Result<ImportStatus, QuomError> status = import_blob(doc, md5_blob(mode, {1, 2, 3}));
    EXPECT_THAT(status, IsErr(QuomError(QuomError::ImportUnsupportedEncodingMode{})));
    EXPECT_EQ(to_string(status.error()), "Import failed: Deprecated encoding mode");
    EXPECT_EQ(read(doc), before);
    EXPECT_TRUE(doc.inner()->txn->lock()->has_value());
  }

  // Mode 1 while the state is inside a transaction opened outside the slot.
  const QuomDoc manual;
  {
    Transaction open = open_txn(manual);
    EXPECT_THAT(import_blob(manual, md5_blob(1, {})),
                IsErr(QuomError(QuomError::ImportWhenInTxn{})));
    EXPECT_THAT(import_blob(manual, md5_blob(2, {})),
                IsErr(QuomError(QuomError::ImportUnsupportedEncodingMode{})));
  }
}

TEST(Import, AnAttachedImportDeliversOneBatchWithItsOrigin) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  edit_a(a);
  const Bytes blob = updates_for(a, b);
  {
    Batches batches(b);
    ASSERT_THAT(
        import_blob(b, exported(a, ExportMode::UpdatesInRange{{IdSpan{kA, {0, 6}}}}), "sync"),
        IsOk());
    EXPECT_EQ(batches.seen, (std::vector<std::pair<std::string, EventTriggerKind>>{
                                {"sync", EventTriggerKind::kImport}}));
  }
  // Local edits pending: their commit comes first, as its own batch.
  Batches batches(b);
  ASSERT_THAT(map(b).insert("mine", QuomValue(true)), IsOk());
  ASSERT_THAT(import_blob(b, blob, "sync"), IsOk());
  EXPECT_EQ(batches.seen,
            (std::vector<std::pair<std::string, EventTriggerKind>>{
                {"", EventTriggerKind::kLocal}, {"sync", EventTriggerKind::kImport}}));
  EXPECT_EQ(text(b).to_string(), "hello world");
  // The transaction is renewed after the import.
  EXPECT_TRUE(b.inner()->txn->lock()->has_value());
}

// What a failed import must leave alone.
struct Mark {
  Reading reading;
  size_t parked = 0;
  Frontiers state_version;
  explicit Mark(const QuomDoc& doc)
      : reading(read(doc)), parked(parked_count(doc)), state_version(state_frontiers(doc)) {}
  friend bool operator==(const Mark&, const Mark&) = default;
};

// A forged history: X inserts an element into the movable list "ml" and, in a change that never
// saw that insert, Y moves it; beside them a map change creating a child map.
Bytes forged_move_blob(ContainerID& child) {
  const QuomDoc forge;
  const ContainerIdx ml = forge.inner()->arena.register_container(
      ContainerID::new_root("ml", ContainerType::MovableList));
  const ContainerIdx m =
      forge.inner()->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  constexpr PeerID kX = 71;
  constexpr PeerID kY = 72;
  child = ContainerID::new_normal(ID{kX, 1}, ContainerType::Map);
  receive(forge,
          oplog_test::change_with_ops(
              {kX, 0}, 0, {},
              {Op{0, ml, InnerListOp::Insert{ValueSlice::from_values(QuomList{QuomValue("e")}), 0}},
               Op{1, m, MapSet{InternalString("child"), QuomValue(child)}}}));
  receive(forge, oplog_test::change_with_ops({kY, 0}, 0, {},
                                             {Op{0, ml, InnerListOp::Move{0, IdLp{kX, 0}, 0}}}));
  return exported(forge, ExportMode::Updates{});
}

TEST(Import, AFailedImportLeavesHistoryRegistryParkedChangesAndState) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  edit_a(a);
  ASSERT_THAT(text(b).insert(0, "own", PosType::kUnicode), IsOk());
  commit(b);
  // Something parked, which the failed import must leave parked.
  import_ok(b, exported(a, ExportMode::UpdatesInRange{{IdSpan{kA, {6, 13}}}}));
  ASSERT_EQ(parked_count(b), 1u);

  ContainerID child = ContainerID::new_root("unset", ContainerType::Map);
  const Bytes forged = forged_move_blob(child);
  const Mark before(b);
  Batches batches(b);
  Result<ImportStatus, QuomError> status = import_blob(b, forged);
  ASSERT_FALSE(status.ok());
  ASSERT_NE(status.error().get_if<QuomError::DecodeError>(), nullptr) << to_string(status.error());
  EXPECT_NE(status.error().get_if<QuomError::DecodeError>()->message.find("Movable list op 0@72"),
            std::string::npos);
  EXPECT_TRUE(Mark(b) == before);
  EXPECT_FALSE(b.has_container(child));
  EXPECT_TRUE(batches.seen.empty());
  EXPECT_TRUE(b.inner()->oplog->lock()->import_rollback() == std::nullopt);

  // The document takes good blobs afterwards.
  import_ok(b, updates_for(a, b));
  EXPECT_EQ(text(b).to_string().size(), 14u);
  EXPECT_EQ(parked_count(b), 0u);
}

// Ops on a child container that the op its id names does not create (a damaged kind byte, or no
// creating op at all) would land in the history but never in the state: the blob is refused and
// the document stays as it was. The same ops on a child its map write creates are taken.
TEST(Import, OpsOnAContainerNothingCreatedAreRefused) {
  constexpr PeerID kX = 71;
  const ContainerID list_child = ContainerID::new_normal(ID{kX, 0}, ContainerType::List);
  const struct {
    const char* name;
    std::optional<ContainerID> created;  // what the map write at 0@71 creates
    bool taken;
  } kCases[] = {{"created", list_child, true},
                {"created with another kind",
                 ContainerID::new_normal(ID{kX, 0}, ContainerType::MovableList), false},
                {"a plain value at its id", std::nullopt, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QuomDoc forge;
    const ContainerIdx m =
        forge.inner()->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
    const ContainerIdx child = forge.inner()->arena.register_container(list_child);
    receive(forge,
            oplog_test::change_with_ops(
                {kX, 0}, 0, {},
                {Op{0, m,
                    MapSet{InternalString("c"), c.created ? QuomValue(*c.created) : QuomValue(1)}},
                 Op{1, child,
                    InnerListOp::Insert{ValueSlice::from_values(QuomList{QuomValue("v")}), 0}}}));
    const Bytes blob = exported(forge, ExportMode::Updates{});
    FixedPeerIds peers({kA});
    const QuomDoc b = replica();
    ASSERT_THAT(text(b).insert(0, "own", PosType::kUnicode), IsOk());
    commit(b);
    const Mark before(b);
    Result<ImportStatus, QuomError> status = import_blob(b, blob);
    if (c.taken) {
      ASSERT_THAT(status, IsOk());
      EXPECT_EQ(b.inner()->oplog->lock()->dag().vv().get(kX), 2);
      continue;
    }
    EXPECT_THAT(status,
                IsErr(QuomError(QuomError::DecodeError{"Op on container " + to_string(list_child) +
                                                       ", which no op of the history creates"})));
    EXPECT_TRUE(Mark(b) == before);
    EXPECT_EQ(b.inner()->oplog->lock()->dag().vv().get(kX), 0);
  }
}

// Map writes only: no checkpoint by the preflight's rule, but a refusal of the state is rolled
// back all the same instead of stopping the process.
TEST(Import, AStateRefusalOfAMapOnlyImportIsRolledBack) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  ASSERT_THAT(map(a).insert("k", QuomValue(1)), IsOk());
  Result<Handler, QuomError> child =
      map(a).insert_container("sub", Handler(MapHandler::new_detached()));
  ASSERT_THAT(child, IsOk());
  commit(a);
  const ContainerID child_id = child->id();

  // Auto-commit off and edited through plain transactions, so that one can stay open outside
  // the slot while the import runs.
  const QuomDoc b;
  {
    Transaction own = open_txn(b);
    snapshot_test::apply(own, b, root(b, "m", ContainerType::Map), map_set("own", QuomValue(0)),
                         map_hint("own", QuomValue(0)));
    snapshot_test::commit(own);
  }
  const Bytes blob = updates_for(a, b);
  const Mark before(b);
  {
    Transaction open = open_txn(b);
    EXPECT_THAT(
        import_blob(b, blob),
        IsErr(QuomError::TransactionError{"apply_diff should not be called in a transaction"}));
    EXPECT_TRUE(b.inner()->oplog->lock()->import_rollback() == std::nullopt);
  }
  EXPECT_TRUE(Mark(b) == before);
  EXPECT_FALSE(b.has_container(child_id));
  import_ok(b, blob);
  EXPECT_EQ(map(b).get("k"), QuomValue(1));
  EXPECT_EQ(map(b).get("own"), QuomValue(0));
  EXPECT_TRUE(b.has_container(child_id));
}

TEST(Import, ARecordedBlockFailureFailsTheNextImportUntouched) {
  FixedPeerIds peers({kA, kB});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  edit_a(a);
  ASSERT_THAT(text(b).insert(0, "own", PosType::kUnicode), IsOk());
  commit(b);
  b.inner()->oplog->lock()->change_store().parse_failures().record(ID{kB, 0},
                                                                   QuomError::DecodeError{"bad"});
  const Mark before(b);
  EXPECT_THAT(import_blob(b, updates_for(a, b)),
              IsErr(QuomError::DecodeError{"cannot parse change block 0@12: Decode error: (bad)"}));
  EXPECT_TRUE(Mark(b) == before);
}

// Root-map writes of peers the document has not met: with no such root held, the diff runs from
// the empty version over the batch alone; with one held, from the version before.
TEST(Import, RootMapWritesReadTheSameWithAndWithoutTheIsolatedBatch) {
  for (bool holds_map : {false, true}) {
    SCOPED_TRACE(holds_map);
    FixedPeerIds peers({kA, kB});
    const QuomDoc a = replica();
    const QuomDoc b = replica();
    ASSERT_THAT(map(a).insert("k", QuomValue("a")), IsOk());
    ASSERT_THAT(map(a, "n").insert("j", QuomValue(2)), IsOk());
    commit(a);
    ASSERT_THAT(map(a).delete_("k"), IsOk());
    ASSERT_THAT(map(a).insert("k2", QuomValue("b")), IsOk());
    commit(a);
    ASSERT_THAT(text(b).insert(0, "t", PosType::kUnicode), IsOk());
    if (holds_map) {
      ASSERT_THAT(map(b).insert("own", QuomValue(1)), IsOk());
    }
    commit(b);
    Batches batches(b);
    import_ok(b, updates_for(a, b));
    EXPECT_EQ(map(b).get("k"), std::nullopt);
    EXPECT_EQ(map(b).get("k2"), QuomValue("b"));
    EXPECT_EQ(map(b, "n").get("j"), QuomValue(2));
    EXPECT_EQ(map(b).get("own"), holds_map ? std::optional<QuomValue>(QuomValue(1)) : std::nullopt);
    EXPECT_EQ(batches.seen.size(), 1u);
    import_ok(a, updates_for(b, a));
    EXPECT_EQ(read(a), read(b));
  }
}

// A snapshot imported as a whole into a new document reads as its source, and so does a document
// loaded from that document's own snapshot.
TEST(Import, ASnapshotRoundTripReadsEqual) {
  FixedPeerIds peers({kA, kB, kC, kC + 1});
  // Built through plain transactions first, then edited through the handles.
  QuomDoc a;
  a.config_text_style(StyleConfigMap::default_rich_text_config());
  snapshot_test::build(a);
  edit_a(a);
  const QuomDoc b = replica();
  import_ok(b, exported(a, ExportMode::Snapshot{}));
  EXPECT_EQ(read(b), read(a));
  const QuomDoc c = replica();
  import_ok(c, exported(b, ExportMode::Snapshot{}));
  EXPECT_EQ(read(c), read(a));
  // And the same history taken as changes.
  const QuomDoc d = replica();
  import_ok(d, exported(a, ExportMode::Updates{}));
  EXPECT_EQ(read(d), read(a));
}

}  // namespace import_test_local
}  // namespace
}  // namespace quom

namespace quom {
namespace {
namespace import_test_local {

// Damaged blobs (cut, or with bytes changed and the checksum made right again) are taken or
// refused; a refused one leaves the receiver exactly as it was.
TEST(Import, DamagedBlobsAreTakenOrRefusedWithoutATrace) {
  FixedPeerIds peers({kA, kB, kC});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  edit_a(a);
  ASSERT_THAT(mlist(a).insert(0, QuomValue("e")), IsOk());
  ASSERT_THAT(mlist(a).insert(1, QuomValue("f")), IsOk());
  commit(a);
  ASSERT_THAT(mlist(a).mov(0, 1), IsOk());
  ASSERT_THAT(text(a).mark(0, 3, "bold", QuomValue(true)), IsOk());
  commit(a);
  ASSERT_THAT(text(b).insert(0, "own", PosType::kUnicode), IsOk());
  commit(b);
  const std::vector<Bytes> sources = {updates_for(a, b), exported(a, ExportMode::Snapshot{})};
  std::mt19937 rng(20261218);
  int taken = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes& source = sources[round % 2];
    Bytes body(source.begin() + kBlobHeaderSize, source.end());
    if (round % 5 == 0) {
      body.resize(std::uniform_int_distribution<size_t>(0, body.size())(rng));
    } else {
      for (int n = 0; n < 1 + round % 3; ++n) {
        body[std::uniform_int_distribution<size_t>(0, body.size() - 1)(rng)] ^=
            static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    const Bytes blob =
        encode_with_capacity(source[21] == 3 ? BlobMode::kFastSnapshot : BlobMode::kFastUpdates,
                             kBlobHeaderSize,
                             [&](Bytes& out) -> Result<void, QuomEncodeError> {
                               out.insert(out.end(), body.begin(), body.end());
                               return {};
                             })
            .value();
    const QuomDoc receiver = b.fork().value();
    const Mark before(receiver);
    Result<ImportStatus, QuomError> status = import_blob(receiver, blob);
    if (status.ok()) {
      ++taken;
      continue;
    }
    ASSERT_TRUE(Mark(receiver) == before) << round << ": " << to_string(status.error());
    ASSERT_TRUE(receiver.inner()->oplog->lock()->import_rollback() == std::nullopt);
  }
  std::cout << "[ taken ] " << taken << " of 400\n";
}

}  // namespace import_test_local
}  // namespace
}  // namespace quom
