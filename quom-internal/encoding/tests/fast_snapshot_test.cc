// The fast snapshot body: its reader, the full snapshot's round trip, the loader's refusals and
// its reset after a failed load, the snapshot's container state at a version, and the
// reachability check of the exports at a version.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/shallow_snapshot.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/encoding/version_reachable.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace fast_snapshot_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::snapshot_test;

constexpr PeerID kA = 11;
constexpr PeerID kB = 12;

QuomError decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}

Bytes snapshot_of(const QuomDoc& doc) {
  return doc.export_(ExportMode::Snapshot{}).value();
}

TEST(FastSnapshotBody, SectionsAreLengthPrefixedAndAnAbsentStateIsE) {
  fast_snapshot::Snapshot s;
  s.oplog_bytes = kv::SharedBytes::copy_of("ab");
  Bytes out;
  fast_snapshot::_encode_snapshot(s, out);
  EXPECT_EQ(out, hex_bytes("02000000 6162 01000000 45 00000000"));

  s.state_bytes = kv::SharedBytes::copy_of("xyz");
  s.shallow_root_state_bytes = kv::SharedBytes::copy_of("r");
  out.clear();
  fast_snapshot::_encode_snapshot(s, out);
  EXPECT_EQ(out, hex_bytes("02000000 6162 03000000 78797a 01000000 72"));
  Result<fast_snapshot::Snapshot, QuomError> back = fast_snapshot::parse_snapshot_body(out);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->oplog_bytes, s.oplog_bytes);
  EXPECT_EQ(back->state_bytes, s.state_bytes);
  EXPECT_EQ(back->shallow_root_state_bytes, s.shallow_root_state_bytes);
}

TEST(FastSnapshotBody, ReaderRefusalsInOrder) {
  const std::string end = "decode_snapshot: unexpected end of snapshot bytes";
  struct Case {
    std::string_view name;
    std::string hex;
    std::string message;
  };
  const Case kCases[] = {
      {"empty", "", end},
      {"first length cut short", "010000", end},
      {"op log longer than the rest", "05000000 61", "decode_snapshot: invalid oplog bytes length"},
      {"second length missing", "00000000", end},
      {"state longer than the rest", "00000000 02000000 45",
       "decode_snapshot: invalid state bytes length"},
      {"third length cut short", "00000000 01000000 45 0100", end},
      {"shallow root longer than the rest", "00000000 00000000 01000000",
       "decode_snapshot: invalid shallow root bytes length"},
      {"a byte after the third section", "00000000 01000000 45 00000000 00",
       "decode_snapshot: trailing bytes after snapshot"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(fast_snapshot::parse_snapshot_body(hex_bytes(c.hex)),
                IsErr(decode_error(c.message)));
  }

  // Every body shorter than 12 bytes holds no three length fields: it always fails.
  std::mt19937 rng(52);
  for (size_t n = 0; n < 12; ++n) {
    for (int round = 0; round < 50; ++round) {
      Bytes body(n);
      for (uint8_t& b : body) b = static_cast<uint8_t>(rng() % 3);  // small lengths mostly
      EXPECT_FALSE(fast_snapshot::parse_snapshot_body(body).ok()) << n;
    }
  }
}

TEST(FastSnapshotBody, OnlyTheSingleByteEMeansNoState) {
  Result<fast_snapshot::Snapshot, QuomError> none =
      fast_snapshot::parse_snapshot_body(hex_bytes("00000000 01000000 45 00000000"));
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->state_bytes.has_value());
  for (std::string_view hex : {"01000000 46", "02000000 4545", "00000000"}) {
    SCOPED_TRACE(hex);
    Result<fast_snapshot::Snapshot, QuomError> some =
        fast_snapshot::parse_snapshot_body(hex_bytes("00000000 " + std::string(hex) + " 00000000"));
    ASSERT_THAT(some, IsOk());
    ASSERT_TRUE(some->state_bytes.has_value());
  }
  // "F" reaches the state decoder, which refuses it as a table.
  FixedPeerIds peers({kA});
  QuomDoc doc;
  fast_snapshot::Snapshot s = sections_of(snapshot_of(doc));
  s.state_bytes = kv::SharedBytes::copy_of("F");
  Result<ImportStatus, QuomError> loaded = load(doc, blob_of(s));
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().get_if<QuomError::DecodeError>(), nullptr) << to_string(loaded.error());
  EXPECT_TRUE(is_empty_doc(doc));
}

TEST(FastSnapshotBody, ModeTwoIsRefused) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  EXPECT_THAT(decode_snapshot(doc, BlobMode::kDeprecatedSnapshot, {}, InternalString()),
              IsErr(QuomError(QuomError::ImportUnsupportedEncodingMode{})));
}

TEST(FastSnapshotExport, TheBlobIsReservedOnceAtItsSize) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  build(doc);
  const Bytes blob = snapshot_of(doc);
  EXPECT_EQ(blob[20], 0);
  EXPECT_EQ(blob[21], 3);
  EXPECT_EQ(blob.capacity(), blob.size());
  const fast_snapshot::Snapshot s = sections_of(blob);
  EXPECT_EQ(blob.size(), 34 + s.oplog_bytes.size() + s.state_bytes->size());
  EXPECT_TRUE(s.shallow_root_state_bytes.empty());
  // The op-log section is the stored history as the change store writes it.
  auto oplog = doc.inner()->oplog->lock();
  EXPECT_EQ(s.oplog_bytes.to_bytes(),
            oplog->change_store().encode_all(oplog->dag().vv(), oplog->dag().frontiers()));
}

TEST(FastSnapshotLoad, RoundTripGivesEqualValuesVersionsAndEditableDocuments) {
  FixedPeerIds peers({kA, kB, 13});
  QuomDoc source;
  build(source);
  const Bytes blob = snapshot_of(source);

  QuomDoc loaded;
  Result<ImportStatus, QuomError> status = load(loaded, blob);
  ASSERT_THAT(status, IsOk());
  VersionRange applied;
  applied.insert(kA, 0, source.oplog_vv().get(kA));
  EXPECT_EQ(status->applied, applied);
  EXPECT_FALSE(status->pending.has_value());

  const std::map<std::string, QuomValue> want = root_values(source);
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(root_values(loaded), want);
  EXPECT_EQ(debug_string(want.at("tasks")), debug_string(QuomValue(QuomList{"B", "c", "a"})));
  EXPECT_EQ(loaded.oplog_vv(), source.oplog_vv());
  EXPECT_EQ(oplog_frontiers(loaded), oplog_frontiers(source));
  EXPECT_EQ(state_frontiers(loaded), oplog_frontiers(source));
  EXPECT_FALSE(loaded.is_detached());

  // Both go on editing: the loaded document's edit continues the history it received.
  const VersionVector received = loaded.oplog_vv();
  for (const QuomDoc* doc : {&source, &loaded}) {
    Transaction txn = open_txn(*doc);
    const ContainerIdx text = root(*doc, "text", ContainerType::Text);
    apply(txn, *doc, text, text_insert("?", 0), insert_hint(0, 1));
    commit(txn);
  }
  EXPECT_EQ(loaded.oplog_vv().get(kB), 1);
  EXPECT_EQ(loaded.oplog_vv().get(kA), received.get(kA));
  EXPECT_EQ(source.oplog_vv().get(kA), received.get(kA) + 1);
  EXPECT_EQ(root_values(loaded).at("map"), root_values(source).at("map"));

  // The edited copy travels again.
  QuomDoc again;
  ASSERT_THAT(load(again, snapshot_of(loaded)), IsOk());
  EXPECT_EQ(root_values(again), root_values(loaded));
  EXPECT_EQ(again.oplog_vv(), loaded.oplog_vv());
}

TEST(FastSnapshotLoad, AnEmptyDocumentTravelsAsAnEmptySnapshot) {
  FixedPeerIds peers({kA, kB});
  QuomDoc source;
  QuomDoc loaded;
  Result<ImportStatus, QuomError> status = load(loaded, snapshot_of(source));
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->applied, VersionRange());
  EXPECT_TRUE(is_empty_doc(loaded));
}

TEST(FastSnapshotLoad, LoadIsAnImportEventOnARecordingDocument) {
  FixedPeerIds peers({kA, kB});
  QuomDoc source;
  build(source);
  QuomDoc loaded;
  struct Seen {
    EventTriggerKind by;
    std::string origin;
    Frontiers to;
    size_t containers;
  };
  std::vector<Seen> events;
  Subscription sub = loaded.subscribe_root([&](const DiffEvent& e) {
    events.push_back({e.from.by, std::string(e.from.origin.str()), e.from.to, e.events.size()});
  });
  ASSERT_THAT(load(loaded, snapshot_of(source), "net"), IsOk());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].by, EventTriggerKind::kImport);
  EXPECT_EQ(events[0].origin, "net");
  EXPECT_EQ(events[0].to, oplog_frontiers(source));
  // Every container of the document, nested ones included.
  EXPECT_EQ(events[0].containers, 6u);
  EXPECT_EQ(root_values(loaded), root_values(source));
}

TEST(FastSnapshotLoad, ADocumentThatIsNotEmptyIsRefusedAndUnchanged) {
  FixedPeerIds peers({kA, kB});
  QuomDoc source;
  build(source);
  const Bytes blob = snapshot_of(source);
  KvWrapper source_state = KvWrapper::new_mem();
  ASSERT_TRUE(source_state.import(*sections_of(blob).state_bytes).ok());
  const Bytes map_key = ContainerID::new_root("map", ContainerType::Map).to_bytes();
  const kv::SharedBytes map_entry = *source_state.get(map_key);
  struct Case {
    std::string_view name;
    std::function<void(const QuomDoc&)> prepare;
    std::string message;
  };
  const Case kCases[] = {
      {"holds a change", [](const QuomDoc& d) { build(d, false); },
       "decode_snapshot: cannot import snapshot into a non-empty doc"},
      {"holds a stored container",
       [&](const QuomDoc& d) {
         auto state = d.inner()->state->lock();
         ASSERT_THAT(state->store.inner().kv().insert(map_key, map_entry), IsOk());
       },
       "State is not empty, cannot import snapshot directly"},
      {"state shows a version",
       [](const QuomDoc& d) {
         d.inner()->state->lock()->frontiers = Frontiers(ID{kA, 0});
       },
       "decode_snapshot: app state frontiers must be empty before import"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QuomDoc doc;
    c.prepare(doc);
    const VersionVector vv = doc.oplog_vv();
    const std::map<std::string, QuomValue> values = root_values(doc);
    EXPECT_THAT(load(doc, blob), IsErr(decode_error(c.message)));
    EXPECT_EQ(doc.oplog_vv(), vv);
    EXPECT_EQ(root_values(doc), values);
  }

  // An open transaction in the state.
  QuomDoc doc;
  Transaction txn = open_txn(doc);
  const ParsedBlob parsed = parse_blob_header(blob).value();
  EXPECT_THAT(decode_snapshot(doc, parsed.mode, parsed.body, InternalString()),
              IsErr(decode_error("State is in txn")));
  EXPECT_TRUE(doc.oplog_vv().empty());
}

// A blob whose state section has the entry under `key` replaced by `value`.
Bytes with_state_entry(const Bytes& blob, const Bytes& key, BytesView value) {
  fast_snapshot::Snapshot s = sections_of(blob);
  KvWrapper kv = KvWrapper::new_mem();
  EXPECT_TRUE(kv.import(*s.state_bytes).ok());
  EXPECT_TRUE(kv.insert(key, kv::SharedBytes::copy_of(value)).ok());
  s.state_bytes = kv.export_all();
  return blob_of(s);
}

// A blob whose op-log section's first block has its envelope's Lamport start moved to
// `lamport`.
Bytes with_block_lamport(const Bytes& blob, uint32_t lamport, Bytes* block_out) {
  fast_snapshot::Snapshot s = sections_of(blob);
  KvWrapper kv = KvWrapper::new_mem();
  EXPECT_TRUE(kv.import(s.oplog_bytes).ok());
  for (const kv::KvEntry& e : kv.scan_all_entries()) {
    if (e.key.size() != 12) continue;
    ByteReader r(e.value.view());
    ByteWriter w;
    w.varint_u32(r.varint_u32().value());  // counter start
    w.varint_u32(r.varint_u32().value());  // counter length
    (void)r.varint_u32().value();          // Lamport start
    w.varint_u32(lamport);
    w.raw(r.take(r.remaining()).value());
    *block_out = w.take();
    EXPECT_TRUE(kv.insert(e.key, kv::SharedBytes(*block_out)).ok());
    break;
  }
  s.oplog_bytes = kv.export_all();
  return blob_of(s);
}

TEST(FastSnapshotLoad, AFailedLoadLeavesTheDocumentEmptyForTheNextBlob) {
  FixedPeerIds peers({kA, kB});
  QuomDoc source;
  build(source);
  const Bytes good = snapshot_of(source);
  const Bytes text_key = ContainerID::new_root("text", ContainerType::Text).to_bytes();
  const Bytes map_key = ContainerID::new_root("map", ContainerType::Map).to_bytes();
  Bytes block;
  const Bytes late_lamport = with_block_lamport(good, 2147483640, &block);
  const QuomError block_error = decode_header(block).error();

  struct Case {
    std::string_view name;
    Bytes blob;
    std::optional<QuomError> error;  // none: any DecodeError
  };
  const Case kCases[] = {
      {"op log not a table",
       blob_of({kv::SharedBytes::copy_of("junk"), sections_of(good).state_bytes, {}}),
       std::nullopt},
      {"a block's Lamport range passes 2^31 - 1", late_lamport, block_error},
      {"text entry cut after its header", with_state_entry(good, text_key, hex_bytes("02 01 00")),
       std::nullopt},
      {"map entry of another kind", with_state_entry(good, map_key, hex_bytes("02 01 00 00")),
       decode_error("Decode container state failed: entry kind differs from its key")},
      {"map entry with a Lamport past 2^31 - 1",
       with_state_entry(good, map_key,
                        hex_bytes("00 01 00 01 0161 0302 00 01 0b00000000000000 00 8080808008")),
       decode_error("Decode map state failed: lamport overflow")},
      {"entry under a key that is no container id",
       with_state_entry(good, hex_bytes("ff"), hex_bytes("00 01 00")), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QuomDoc doc;
    Result<ImportStatus, QuomError> r = load(doc, c.blob);
    ASSERT_FALSE(r.ok());
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_NE(r.error().get_if<QuomError::DecodeError>(), nullptr) << to_string(r.error());
    }
    EXPECT_TRUE(is_empty_doc(doc));
    // The same document takes the good blob afterwards.
    ASSERT_THAT(load(doc, good), IsOk());
    EXPECT_EQ(root_values(doc), root_values(source));
    EXPECT_EQ(doc.oplog_vv(), source.oplog_vv());
  }
}

// The history of `doc` from the shallow root `start` on, as the op-log section of a shallow
// snapshot: the ops of `start` begin the kept history, everything before them is trimmed.
Bytes shallow_history(const QuomDoc& doc, const Frontiers& start) {
  VersionVector start_vv;
  for (const ID& id : start) start_vv.set(id.peer, id.counter);
  auto oplog = doc.inner()->oplog->lock();
  return oplog->change_store().export_from(start_vv, start, oplog->dag().vv(),
                                           oplog->dag().frontiers());
}

TEST(FastSnapshotLoad, AShallowRootSectionBecomesTheShallowRootStore) {
  // `early` holds the first two commits of `late`: its state is the state at the shallow root.
  FixedPeerIds peers({kA, kA, kB, kB, kB});
  QuomDoc early;
  build(early, /*third=*/false);
  QuomDoc late;
  build(late);
  const Frontiers start = oplog_frontiers(early);
  const fast_snapshot::Snapshot at_root = sections_of(snapshot_of(early));
  const fast_snapshot::Snapshot latest = sections_of(snapshot_of(late));

  // The root's "fr": none, the shallow start, another version: each is stored as the start.
  KvWrapper with_fr = KvWrapper::new_mem();
  ASSERT_TRUE(with_fr.import(*at_root.state_bytes).ok());
  ASSERT_THAT(with_fr.insert(as_bytes("fr"), kv::SharedBytes(start.encode())), IsOk());
  const kv::SharedBytes root_with_start = with_fr.export_all();
  ASSERT_THAT(with_fr.insert(as_bytes("fr"), kv::SharedBytes(Frontiers(ID{kA, 1}).encode())),
              IsOk());
  const kv::SharedBytes root_with_other = with_fr.export_all();
  for (const kv::SharedBytes& root_bytes :
       {*at_root.state_bytes, root_with_start, root_with_other}) {
    fast_snapshot::Snapshot s;
    s.oplog_bytes = kv::SharedBytes(shallow_history(late, start));
    s.state_bytes = latest.state_bytes;
    s.shallow_root_state_bytes = root_bytes;
    QuomDoc doc;
    ASSERT_THAT(load(doc, blob_of(s)), IsOk());
    EXPECT_EQ(root_values(doc), root_values(late));
    EXPECT_EQ(doc.oplog_vv(), late.oplog_vv());
    EXPECT_EQ(state_frontiers(doc), oplog_frontiers(late));
    auto state = doc.inner()->state->lock();
    const std::shared_ptr<GcStore>& gc = state->store.shallow_store();
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->shallow_frontiers(), start);
    KvWrapper kept = KvWrapper::new_mem();
    ASSERT_TRUE(kept.import(gc->bytes()).ok());
    EXPECT_EQ(kept.get(as_bytes("fr")), kv::SharedBytes(start.encode()));
    if (root_bytes == root_with_start) {
      EXPECT_EQ(gc->bytes(), root_with_start);
    }
    EXPECT_FALSE(state->store.inner().kv().contains_key(as_bytes("fr")));
    EXPECT_NE(doc.inner()->oplog->lock()->history_cache().lock()->shallow_root_state(), nullptr);
  }
}

TEST(FastSnapshotLoad, ShallowRootSectionRefusals) {
  FixedPeerIds peers({kA, kA, kB});
  QuomDoc early;
  build(early, /*third=*/false);
  QuomDoc late;
  build(late);
  const fast_snapshot::Snapshot at_root = sections_of(snapshot_of(early));
  const fast_snapshot::Snapshot latest = sections_of(snapshot_of(late));
  const Bytes shallow = shallow_history(late, oplog_frontiers(early));
  KvWrapper bad_state = KvWrapper::new_mem();
  ASSERT_TRUE(bad_state.import(*latest.state_bytes).ok());
  ASSERT_THAT(bad_state.insert(ContainerID::new_root("map", ContainerType::Map).to_bytes(),
                               kv::SharedBytes::copy_of(hex_bytes("00 01 00 07"))),
              IsOk());

  struct Case {
    std::string_view name;
    fast_snapshot::Snapshot s;
    std::optional<std::string> message;  // none: any DecodeError
  };
  const Case kCases[] = {
      {"no state and a root without fr",
       {kv::SharedBytes(shallow), std::nullopt, *at_root.state_bytes},
       "decode_snapshot: shallow root frontiers are missing"},
      {"a root beside a complete history",
       {latest.oplog_bytes, latest.state_bytes, *at_root.state_bytes},
       "decode_snapshot: shallow root state without a shallow history"},
      {"a damaged state entry over the root",
       {kv::SharedBytes(shallow), bad_state.export_all(), *at_root.state_bytes},
       std::nullopt},
      {"a root that is no table",
       {kv::SharedBytes(shallow), latest.state_bytes, kv::SharedBytes::copy_of("x")},
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QuomDoc doc;
    Result<ImportStatus, QuomError> r = load(doc, blob_of(c.s));
    ASSERT_FALSE(r.ok());
    if (c.message) {
      EXPECT_EQ(r.error(), decode_error(*c.message));
    } else {
      EXPECT_NE(r.error().get_if<QuomError::DecodeError>(), nullptr) << to_string(r.error());
    }
    EXPECT_TRUE(is_empty_doc(doc));
    EXPECT_EQ(doc.inner()->state->lock()->store.shallow_store(), nullptr);
    ASSERT_THAT(load(doc, snapshot_of(late)), IsOk());
    EXPECT_EQ(root_values(doc), root_values(late));
  }
}

// Two tree nodes made by ops 0 and 1 of one peer, the second under the root or under the first.
QuomDoc two_tree_nodes(bool nested) {
  QuomDoc doc;
  doc.start_auto_commit();
  const TreeHandler tree = *doc.try_get_tree("tr");
  {
    auto slot = doc.inner()->txn->lock();
    const TreeID first = tree.create_with_txn(**slot, TreeParentId::Root{}, 0).value();
    const TreeParentId under = nested ? TreeParentId(first) : TreeParentId(TreeParentId::Root{});
    EXPECT_THAT(tree.create_with_txn(**slot, under, 0), IsOk());
  }
  doc.commit_internal({}, false);
  return doc;
}

// A stored tree that hangs a node elsewhere than its last move put it is refused: a checkout
// that retreats the history's moves would remove the parent and leave the child under it.
TEST(FastSnapshotLoad, ATreeNodeAwayFromItsLastMovesParentIsRefused) {
  FixedPeerIds peers({kA});
  const QuomDoc flat = two_tree_nodes(false);
  const QuomDoc nested = two_tree_nodes(true);
  fast_snapshot::Snapshot s = sections_of(snapshot_of(flat));
  s.state_bytes = sections_of(snapshot_of(nested)).state_bytes;
  QuomDoc doc;
  Result<ImportStatus, QuomError> r = load(doc, blob_of(s));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(to_string(r.error()), ::testing::HasSubstr("node not where its last move put it"));
  EXPECT_TRUE(is_empty_doc(doc));
  // Each snapshot with its own state loads.
  for (const QuomDoc* source : {&flat, &nested}) {
    QuomDoc again;
    ASSERT_THAT(load(again, snapshot_of(*source)), IsOk());
    EXPECT_EQ(root_values(again), root_values(*source));
  }
}

// "hello world" with "bold" over its first `bold` characters, then "!" in a second commit.
QuomDoc bold_text(size_t bold) {
  QuomDoc doc;
  doc.config_text_style(StyleConfigMap::default_rich_text_config());
  doc.start_auto_commit();
  const TextHandler text = *doc.try_get_text("t");
  EXPECT_THAT(text.insert(0, "hello world", richtext::PosType::kUnicode), IsOk());
  EXPECT_THAT(text.mark(0, bold, "bold", QuomValue(true)), IsOk());
  doc.commit_internal({}, false);
  EXPECT_THAT(text.insert(11, "!", richtext::PosType::kUnicode), IsOk());
  doc.commit_internal({}, false);
  return doc;
}

// A state the loader would refuse (here a value that is not valid UTF-8, which nothing checks on
// the way in) is not written: the export is refused rather than saving what does not load, and the
// rest of the document stays as it was.
TEST(FastSnapshotWrite, AStateItsLoaderWouldRefuseIsNotWritten) {
  FixedPeerIds peers({kA});
  const QuomDoc doc = bold_text(4);
  const Bytes before = snapshot_of(doc);
  ASSERT_THAT(doc.try_get_map("m")->insert("k", QuomValue("\xff\xfe")), IsOk());
  doc.commit_internal({}, false);
  Result<Bytes, QuomEncodeError> out = doc.export_(ExportMode::Snapshot{});
  ASSERT_FALSE(out.ok());
  ASSERT_NE(out.error().get_if<QuomEncodeError::DecodeError>(), nullptr);
  EXPECT_THAT(to_string(out.error()), ::testing::HasSubstr("would not load again"));
  EXPECT_THAT(to_string(out.error()), ::testing::HasSubstr("invalid utf-8"));
  // Without that value the document is written, and loads.
  QuomDoc again;
  ASSERT_THAT(load(again, before), IsOk());
  EXPECT_EQ(root_values(again).at("t"), root_values(doc).at("t"));
}

TEST(TargetVersion, ReachableVersionsOfTheHistory) {
  FixedPeerIds peers({kA});
  QuomDoc empty;
  QuomDoc doc;
  build(doc);
  const Counter end = doc.oplog_vv().get(kA);
  EXPECT_THAT(check_target_version_reachable(doc, oplog_frontiers(doc)), IsOk());
  EXPECT_THAT(check_target_version_reachable(doc, Frontiers(ID{kA, 0})), IsOk());
  EXPECT_THAT(check_target_version_reachable(doc, Frontiers()), IsOk());
  EXPECT_THAT(check_target_version_reachable(empty, Frontiers()), IsOk());
  struct Case {
    std::string_view name;
    const QuomDoc* doc;
    Frontiers f;
  };
  const Case kCases[] = {
      {"counter at the vector's entry", &doc, Frontiers(ID{kA, end})},
      {"negative counter", &doc, Frontiers(ID{kA, -1})},
      {"unknown peer", &doc, Frontiers(ID{kB, 0})},
      {"one of two ids unknown", &doc, Frontiers({ID{kA, 0}, ID{kB, 0}})},
      {"any id without changes", &empty, Frontiers(ID{kA, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(check_target_version_reachable(*c.doc, c.f), IsErr(c.f.debug_string()));
  }
}

TEST(TargetVersion, AVersionBeforeTheShallowRootIsRefused) {
  FixedPeerIds peers({kA, kA, kB});
  QuomDoc early;
  build(early, false);
  QuomDoc late;
  build(late);
  QuomDoc shallow;
  {
    auto oplog = shallow.inner()->oplog->lock();
    ASSERT_THAT(oplog->decode_change_store(shallow_history(late, oplog_frontiers(early))), IsOk());
  }
  EXPECT_THAT(check_target_version_reachable(shallow, oplog_frontiers(late)), IsOk());
  EXPECT_THAT(check_target_version_reachable(shallow, Frontiers(ID{kA, 0})),
              IsErr(Frontiers(ID{kA, 0}).debug_string()));
}

TEST(TargetVersion, SnapshotAtAnUnreachableVersionFailsBeforeWriting) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  build(doc);
  doc.start_auto_commit();
  const Frontiers unknown(ID{kA, doc.oplog_vv().get(kA)});
  Result<Bytes, QuomEncodeError> blob = doc.export_(ExportMode::SnapshotAt{unknown});
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error(),
            QuomEncodeError(QuomEncodeError::FrontiersNotFound{unknown.debug_string()}));
  EXPECT_EQ(to_string(blob.error()),
            "The frontiers are not found in this doc: " + unknown.debug_string());
  // The transaction was renewed and the document did not move.
  EXPECT_TRUE(in_transaction(doc));
  EXPECT_FALSE(doc.is_detached());
  EXPECT_EQ(state_frontiers(doc), oplog_frontiers(doc));
}

TEST(SnapshotContainerState, KeepsAliveContainersAndThoseCreatedInsideTheVersion) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  build(doc);
  const ContainerIdx map = root(doc, "map", ContainerType::Map);
  // "note" is let go: its text is dead but was created inside the version.
  Transaction txn = open_txn(doc);
  apply(txn, doc, map, map_set("note", std::nullopt), map_hint("note", std::nullopt));
  commit(txn);
  const VersionVector vv = doc.oplog_vv();
  auto state = doc.inner()->state->lock();
  Result<KvWrapper, QuomEncodeError> kept =
      shallow_snapshot::prepare_snapshot_container_state(*state, vv);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->keys(), state->store.inner().kv().keys());
  EXPECT_EQ(kept->keys().size(), 6u);  // three roots, the nested map, the list, the dead text

  // Only the alive ones of a version that created nothing.
  Result<KvWrapper, QuomEncodeError> roots_only =
      shallow_snapshot::prepare_snapshot_container_state(*state, VersionVector());
  ASSERT_THAT(roots_only, IsOk());
  EXPECT_EQ(roots_only->keys().size(), 5u);

  // A stored container of an unknown kind created inside the version cannot be written.
  ASSERT_THAT(state->store.inner().kv().insert(
                  ContainerID::new_normal(ID{kA, 0}, ContainerType::Unknown(7)).to_bytes(),
                  kv::SharedBytes::copy_of(hex_bytes("07 02 00"))),
              IsOk());
  EXPECT_THAT(shallow_snapshot::prepare_snapshot_container_state(*state, vv),
              IsErr(QuomEncodeError(QuomEncodeError::UnknownContainer{})));
}

TEST(RestoreExportDocState, AtTheVersionOnlyTheAskedFlagChanges) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  build(doc);
  const Frontiers now = state_frontiers(doc);
  doc.inner()->detached.store(true);
  EXPECT_THAT(shallow_snapshot::restore_export_doc_state(doc, now, false), IsOk());
  EXPECT_TRUE(doc.is_detached());
  EXPECT_THAT(shallow_snapshot::restore_export_doc_state(doc, now, true), IsOk());
  EXPECT_FALSE(doc.is_detached());
  EXPECT_EQ(state_frontiers(doc), now);
}

}  // namespace fast_snapshot_test_local
}  // namespace
}  // namespace quom
