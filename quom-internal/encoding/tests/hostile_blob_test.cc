// Broken blobs derived from the soak's valid ones: cut, with bits flipped or bytes replaced, with
// length fields set to edge values; each with the header as it is (stopped by the checksum) and
// re-sealed with a correct checksum (reaching the body decoders). Each is imported into a fork
// of its target. A refused blob leaves the receiver as it was and the next valid import behaves
// as on an untouched receiver; a taken one leaves a receiver whose snapshot, shallow and
// state-only snapshots reload alike and which forks.
//
// QUOM_HOSTILE_SEED (one soak in place of the default ones) and QUOM_HOSTILE_CASES (random cases
// per kind and source) change the run.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/encoding/tests/soak_fixture.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace hostile_blob_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::soak;
using ::quom::snapshot_test::body_of;
using ::quom::snapshot_test::mode_of;
using ::quom::snapshot_test::sealed;

constexpr uint64_t kHostileSeed = 0xba'd12;

QuomError decode_error(std::string text) {
  return QuomError(QuomError::DecodeError{std::move(text)});
}

void put_leb128(Bytes& out, uint64_t v) {
  do {
    const auto byte = static_cast<uint8_t>(v & 0x7f);
    v >>= 7;
    out.push_back(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
}

// A length field of a body: where it starts, how many bytes it takes, how many bytes follow it.
struct LengthField {
  size_t at;
  size_t size;
  size_t remaining;
  bool leb128;  // else a u32, little-endian
};

// The top-level length fields: each block's LEB128 length (mode 4), each section's u32 length
// (mode 3).
std::vector<LengthField> length_fields(BlobMode mode, BytesView body) {
  std::vector<LengthField> out;
  size_t at = 0;
  while (at < body.size()) {
    uint64_t len = 0;
    size_t size = 0;
    if (mode == BlobMode::kFastUpdates) {
      for (int shift = 0; at + size < body.size(); shift += 7) {
        const uint8_t b = body[at + size++];
        len |= uint64_t{b & 0x7fu} << shift;
        if ((b & 0x80) == 0) break;
      }
    } else {
      if (at + 4 > body.size()) break;
      for (size_t i = 0; i < 4; ++i) len |= uint64_t{body[at + i]} << (8 * i);
      size = 4;
    }
    out.push_back({at, size, body.size() - at - size, mode == BlobMode::kFastUpdates});
    at += size + len;
  }
  return out;
}

Bytes with_length(BytesView body, const LengthField& f, uint64_t value) {
  Bytes out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(f.at));
  if (f.leb128) {
    put_leb128(out, value);
  } else {
    for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(f.at + f.size), body.end());
  return out;
}

// What a refused import must leave as it was.
struct Untouched {
  Bytes snapshot;
  VersionVector vv;
  Frontiers frontiers;
  Frontiers state_frontiers;
  friend bool operator==(const Untouched&, const Untouched&) = default;
};
Untouched untouched(const QuomDoc& doc) {
  return {exported(doc, ExportMode::Snapshot{}), doc.oplog_vv(),
          doc.inner()->oplog->lock()->dag().frontiers(), doc.inner()->state->lock()->frontiers};
}

// A valid blob and the document it is meant for.
struct Source {
  std::string name;
  QuomDoc target;
  Bytes blob;
  DocReading after;  // the target's reading once it took the blob
};

Source source(std::string name, const QuomDoc& target, Bytes blob) {
  const QuomDoc probe = target.fork().value();
  import_ok(probe, blob);
  return {std::move(name), target, std::move(blob), read_doc(probe)};
}

struct Tally {
  size_t refused = 0;
  size_t taken = 0;
};

// With QUOM_HOSTILE_DUMP=<folder> and QUOM_HOSTILE_DUMP_CASE=<part of a case name>, the matching
// cases are written as inputs of the document-import fuzz target (receiver 2: the target's
// snapshot, then the blob), for its regression inputs.
void dump_case(const Source& s, const Bytes& blob, std::string_view what) {
  const char* dir = std::getenv("QUOM_HOSTILE_DUMP");
  const char* match = std::getenv("QUOM_HOSTILE_DUMP_CASE");
  const std::string name = s.name + ": " + std::string(what);
  if (dir == nullptr || match == nullptr || name.find(match) == std::string::npos) return;
  const Bytes history = exported(s.target, ExportMode::Snapshot{});
  Bytes input{2};
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(history.size() >> (8 * i)));
  input.insert(input.end(), history.begin(), history.end());
  input.insert(input.end(), blob.begin(), blob.end());
  std::ofstream(std::string(dir) + "/case", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
}

// Whether the document holds a container of a kind this build does not know, which no shallow
// writer can write.
bool holds_unknown_kind(const QuomDoc& doc) {
  auto state = doc.inner()->state->lock();
  Result<SharedAliveSet, QuomError> alive = state->ensure_all_alive_containers();
  if (!alive.ok()) return false;
  for (ContainerIdx idx : **alive) {
    if (idx.get_type().kind == ContainerType::Kind::Unknown) return true;
  }
  return false;
}

// A taken blob's shallow snapshots (at the target's version, inside the blob's history, and at
// the heads) and its state-only snapshot load again, read as the receiver and fork.
void check_shallow_exports(const Source& s, const QuomDoc& receiver) {
  const Frontiers heads = receiver.inner()->oplog->lock()->dag().frontiers();
  const Frontiers start = s.target.inner()->oplog->lock()->dag().frontiers();
  const std::map<std::string, QuomValue> roots = read_roots(receiver);
  const bool unknown = holds_unknown_kind(receiver);
  const struct {
    const char* name;
    ExportMode mode;
    bool has_history;
  } kModes[] = {{"shallow at the target's version", ExportMode::ShallowSnapshot{start}, true},
                {"shallow at the heads", ExportMode::ShallowSnapshot{heads}, true},
                {"state-only", ExportMode::StateOnly{}, false}};
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.name);
    Result<Bytes, QuomEncodeError> out = receiver.export_(m.mode);
    if (!out.ok() && unknown &&
        out.error() == QuomEncodeError(QuomEncodeError::UnknownContainer{})) {
      continue;
    }
    ASSERT_TRUE(out.ok()) << to_string(out.error());
    const QuomDoc loaded = replica();
    Result<ImportStatus, QuomError> in =
        loaded.import_with_history_mode(*out, InternalString(), false);
    ASSERT_TRUE(in.ok()) << to_string(in.error());
    ASSERT_EQ(read_roots(loaded), roots);
    if (m.has_history) {
      ASSERT_EQ(loaded.oplog_vv(), receiver.oplog_vv());
    }
    ASSERT_EQ(read_roots(loaded.fork().value()), roots);
  }
  ASSERT_EQ(read_roots(receiver), roots) << "the exports changed the document";
}

// One broken blob into a fork of the source's target.
void try_blob(const Source& s, const Bytes& blob, std::string_view what, Tally& tally) {
  SCOPED_TRACE(::testing::Message() << s.name << ": " << what << " (" << blob.size() << " bytes)");
  // With QUOM_HOSTILE_VERBOSE each case is named before it runs, so that a stop shows its input.
  static const bool verbose = env_or("QUOM_HOSTILE_VERBOSE", 0) != 0;
  if (verbose) std::cout << "[ case ] " << s.name << ": " << what << std::endl;
  dump_case(s, blob, what);
  const QuomDoc receiver = s.target.fork().value();
  const Untouched before = untouched(receiver);
  Result<ImportStatus, QuomError> status =
      receiver.import_with_history_mode(blob, InternalString(), false);
  if (status.ok()) {
    ++tally.taken;
    SCOPED_TRACE("taken");
    // Its snapshot loads again alike, and it forks.
    Result<Bytes, QuomEncodeError> out = receiver.export_(ExportMode::Snapshot{});
    ASSERT_TRUE(out.ok()) << to_string(out.error());
    const QuomDoc reloaded = replica();
    Result<ImportStatus, QuomError> in =
        reloaded.import_with_history_mode(*out, InternalString(), false);
    ASSERT_TRUE(in.ok()) << to_string(in.error());
    ASSERT_EQ(read_doc(reloaded), read_doc(receiver));
    ASSERT_EQ(read_doc(receiver.fork().value()), read_doc(receiver));
    check_shallow_exports(s, receiver);
    return;
  }
  ++tally.refused;
  SCOPED_TRACE("refused: " + to_string(status.error()));
  ASSERT_TRUE(untouched(receiver) == before) << to_string(status.error());
  import_ok(receiver, s.blob);
  ASSERT_EQ(read_doc(receiver), s.after) << "after refusing " << to_string(status.error());
}

// The valid blobs of a soak: a snapshot into an empty document, updates into a document with
// history, a snapshot into a document with history.
std::vector<Source> soak_sources(uint64_t seed) {
  SoakRun run(seed, 2);
  for (int r = 0; r < 30; ++r) run.round();
  const QuomDoc behind = run.docs()[1].fork().value();
  for (int r = 0; r < 30; ++r) run.round();
  run.settle();
  const QuomDoc& ahead = run.docs()[0];
  std::vector<Source> out;
  out.push_back(source("snapshot into an empty document", replica(),
                       exported(ahead, ExportMode::Snapshot{})));
  out.push_back(source("updates into a document with history", behind,
                       exported(ahead, ExportMode::Updates{behind.oplog_vv()})));
  out.push_back(source("snapshot into a document with history", behind,
                       exported(ahead, ExportMode::Snapshot{})));
  return out;
}

// The broken blobs of one soak seed.
void break_blobs_of_seed(uint64_t seed, size_t cases) {
  doc_test::FixedPeerIds peers([] {
    std::vector<PeerID> ids;
    for (PeerID p = 1; p < 100'000; ++p) ids.push_back(p * 104'729);
    return ids;
  }());
  std::cout << "[ seed ] " << seed << "\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::vector<Source> sources = soak_sources(seed);
  ASSERT_FALSE(::testing::Test::HasFailure());
  Tally tally;
  for (const Source& s : sources) {
    const BlobMode mode = mode_of(s.blob);
    const BytesView body = body_of(s.blob);
    // Each broken body both as it is (the checksum stops it) and re-sealed.
    auto both = [&](const Bytes& broken_body, const std::string& what) {
      Bytes as_is(s.blob.begin(), s.blob.begin() + kBlobHeaderSize);
      as_is.insert(as_is.end(), broken_body.begin(), broken_body.end());
      try_blob(s, as_is, what, tally);
      try_blob(s, sealed(mode, broken_body), what + ", re-sealed", tally);
    };
    // Cuts: at every length for a short blob, else at random lengths and inside the header.
    std::vector<size_t> cuts;
    if (s.blob.size() < 64) {
      for (size_t n = 0; n < s.blob.size(); ++n) cuts.push_back(n);
    } else {
      for (size_t n = 0; n <= kBlobHeaderSize; ++n) cuts.push_back(n);
      for (size_t i = 0; i < cases; ++i) cuts.push_back(kBlobHeaderSize + pick(body.size()));
    }
    for (const size_t n : cuts) {
      const Bytes cut(s.blob.begin(), s.blob.begin() + static_cast<std::ptrdiff_t>(n));
      try_blob(s, cut, "cut at " + std::to_string(n), tally);
      if (n > kBlobHeaderSize) {
        try_blob(s, sealed(mode, body_of(cut)), "cut at " + std::to_string(n) + ", re-sealed",
                 tally);
      }
    }
    for (size_t i = 0; i < cases; ++i) {
      Bytes flipped(body.begin(), body.end());
      const size_t at = pick(body.size());
      const size_t bit = pick(8);
      flipped[at] ^= static_cast<uint8_t>(1u << bit);
      both(flipped, "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped");
      Bytes replaced(body.begin(), body.end());
      const size_t where = pick(body.size());
      replaced[where] = static_cast<uint8_t>(rng());
      both(replaced, "byte " + std::to_string(where) + " replaced");
    }
    for (const LengthField& f : length_fields(mode, body)) {
      const uint64_t largest = f.leb128 ? std::numeric_limits<uint64_t>::max() : 0xffff'ffffu;
      for (const uint64_t v : {uint64_t{0}, uint64_t{f.remaining + 1}, largest,
                               uint64_t{std::numeric_limits<uint32_t>::max()}}) {
        both(with_length(body, f, v),
             "length at " + std::to_string(f.at) + " set to " + std::to_string(v));
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << "[ hostile ] " << tally.refused << " refused, " << tally.taken << " taken\n";
}

TEST(HostileBlob, BrokenBlobsAreRefusedWithoutATraceOrTakenConsistently) {
  const size_t cases = env_or("QUOM_HOSTILE_CASES", 12);
  if (std::getenv("QUOM_HOSTILE_SEED") != nullptr) {
    break_blobs_of_seed(env_or("QUOM_HOSTILE_SEED", kHostileSeed), cases);
    return;
  }
  // Besides the fixed seed, soaks whose broken blobs once slipped through: a deletion whose
  // position and id disagree, taken and then read otherwise by a shallow snapshot's history
  // (8, 27, 36) or deleting a style anchor the id did not name (14, 35).
  for (const uint64_t seed :
       {kHostileSeed, uint64_t{8}, uint64_t{14}, uint64_t{27}, uint64_t{35}, uint64_t{36}}) {
    break_blobs_of_seed(seed, cases);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The exact errors of the first decoders a broken blob meets, each leaving its receiver as it
// was.
TEST(HostileBlob, FirstDecodersNameWhatIsBroken) {
  doc_test::FixedPeerIds peers({11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  const QuomDoc sender = replica();
  EditGenerator gen(kHostileSeed, EditMix{.trees = false, .children = false});
  for (int i = 0; i < 8; ++i) gen.edit_batch(sender);
  const QuomDoc with_history = replica();
  ASSERT_THAT(with_history.try_get_text(kTextRoot)->insert(0, "own", richtext::PosType::kUnicode),
              IsOk());
  CommitOptions renew;
  renew.immediate_renew = true;
  with_history.commit_internal(renew, false);
  const Bytes updates = exported(sender, ExportMode::Updates{});
  const BytesView body = body_of(updates);
  ASSERT_GE(body.size(), 2u);
  ASSERT_NE(body[0] & 0x80, 0) << "the first block is under 128 bytes";

  struct Case {
    std::string name;
    Bytes blob;
    bool into_history;
    QuomError error;
  };
  std::vector<Case> cases;
  for (size_t n = 0; n < kBlobHeaderSize; ++n) {
    cases.push_back({"updates cut at " + std::to_string(n),
                     Bytes(updates.begin(), updates.begin() + static_cast<std::ptrdiff_t>(n)),
                     n % 2 == 1, decode_error("Invalid import data")});
  }
  cases.push_back({"first length cut inside its LEB128",
                   sealed(BlobMode::kFastUpdates, body.first(1)), false,
                   decode_error("decode_updates: invalid block length")});
  cases.push_back({"first length past the body", sealed(BlobMode::kFastUpdates, body.first(5)),
                   true, decode_error("decode_updates: truncated block payload")});
  const Bytes three = hex_bytes("01 02 03");
  cases.push_back({"snapshot body of 3 bytes into an empty document",
                   sealed(BlobMode::kFastSnapshot, three), false,
                   decode_error("decode_snapshot: unexpected end of snapshot bytes")});
  cases.push_back({"snapshot body of 3 bytes into a document with history",
                   sealed(BlobMode::kFastSnapshot, three), true,
                   decode_error("decode_oplog: missing length prefix")});
  const QuomDoc empty = replica();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuomDoc& target = c.into_history ? with_history : empty;
    const QuomDoc receiver = target.fork().value();
    const Untouched before = untouched(receiver);
    Result<ImportStatus, QuomError> status =
        receiver.import_with_history_mode(c.blob, InternalString(), false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error) << to_string(status.error());
    EXPECT_TRUE(untouched(receiver) == before);
    const QuomDoc untouched_target = target.fork().value();
    import_ok(untouched_target, updates);
    import_ok(receiver, updates);
    EXPECT_EQ(read_doc(receiver), read_doc(untouched_target));
  }
}

// A snapshot whose state entry is damaged (the section re-sealed as a valid table, the blob
// re-sealed) fails at load and leaves the new document empty; every later read works.
TEST(HostileBlob, ADamagedStateEntryLeavesTheLoadingDocumentEmpty) {
  doc_test::FixedPeerIds peers([] {
    std::vector<PeerID> ids;
    for (PeerID p = 1; p < 1000; ++p) ids.push_back(p * 31);
    return ids;
  }());
  SoakRun run(kHostileSeed, 2);
  for (int r = 0; r < 40; ++r) run.round();
  run.settle();
  const QuomDoc& sender = run.docs()[0];
  const Bytes snapshot = exported(sender, ExportMode::Snapshot{});
  const fast_snapshot::Snapshot sections = snapshot_test::sections_of(snapshot);
  ASSERT_TRUE(sections.state_bytes.has_value());
  const struct {
    const char* root;
    ContainerType kind;
  } kRoots[] = {{kTextRoot, ContainerType::Text},
                {kMapRoot, ContainerType::Map},
                {kListRoot, ContainerType::List},
                {kMovableListRoot, ContainerType::MovableList},
                {kTreeRoot, ContainerType::Tree}};
  const char* kJunk[] = {"00", "00 01 00 07", "ff ff ff ff ff ff ff ff ff 01",
                         "04 ff ff ff ff 0f 00"};
  for (const auto& r : kRoots) {
    for (const char* junk : kJunk) {
      SCOPED_TRACE(::testing::Message() << r.root << " entry set to [" << junk << "]");
      KvWrapper state = KvWrapper::new_mem();
      ASSERT_TRUE(state.import(*sections.state_bytes).ok());
      ASSERT_THAT(state.insert(ContainerID::new_root(r.root, r.kind).to_bytes(),
                               kv::SharedBytes::copy_of(hex_bytes(junk))),
                  IsOk());
      fast_snapshot::Snapshot damaged = sections;
      damaged.state_bytes = state.export_all();
      // Auto-commit off: its open transaction would make the state refuse a snapshot.
      const QuomDoc receiver;
      Result<ImportStatus, QuomError> status = receiver.import_with_history_mode(
          snapshot_test::blob_of(damaged), InternalString(), false);
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.error().get_if<QuomError::DecodeError>(), nullptr)
          << to_string(status.error());
      EXPECT_TRUE(snapshot_test::is_empty_doc(receiver));
      // Every read of the emptied document works, and it takes the valid snapshot afterwards.
      EXPECT_TRUE(read_roots(receiver).empty());
      EXPECT_TRUE(receiver.oplog_vv().empty());
      (void)exported(receiver, ExportMode::Snapshot{});
      import_ok(receiver, snapshot);
      EXPECT_EQ(read_doc(receiver), read_doc(sender));
    }
  }
}

// A snapshot loads its history without an import's checks (block bodies parse when first read).
// History that parses but that an import refuses (here an op on a container no op creates, as a
// damaged block that still parses may hold) is found when the document would first hand it on
// as updates: the export reports the import's error, every time, and no receiver is given bytes
// it refuses. The document's own snapshot and the updates it makes afterwards still export.
TEST(HostileBlob, HistoryALoadTookUncheckedIsCheckedBeforeItIsHandedOn) {
  doc_test::FixedPeerIds peers({21});
  const QuomDoc sender;
  const ContainerID nowhere = ContainerID::new_normal(ID{77, 3}, ContainerType::Map);
  {
    Change change;
    change.id = ID{21, 0};
    change.ops.push(
        Op{0, snapshot_test::idx_of(sender, nowhere), MapSet{InternalString("k"), QuomValue(1)}});
    change.ops.push(
        Op{1, snapshot_test::idx_of(sender, nowhere), MapSet{InternalString("l"), QuomValue(2)}});
    doc_test::receive(sender, std::move(change));
  }
  Result<Bytes, QuomEncodeError> snap = sender.export_(ExportMode::Snapshot{});
  ASSERT_TRUE(snap.ok()) << to_string(snap.error());
  const Bytes snapshot = *snap;
  const QuomError refused(QuomError::DecodeError{"Op on container " + to_string(nowhere) +
                                                 ", which no op of the history creates"});
  {
    // What a receiver of the sender's updates says.
    const QuomDoc receiver = replica();
    Result<Bytes, QuomEncodeError> updates = sender.export_(ExportMode::Updates{});
    ASSERT_TRUE(updates.ok()) << to_string(updates.error());
    Result<ImportStatus, QuomError> in =
        receiver.import_with_history_mode(*updates, InternalString(), false);
    ASSERT_FALSE(in.ok());
    ASSERT_EQ(in.error(), refused) << to_string(in.error());
  }
  const QuomDoc loaded = replica();
  import_ok(loaded, snapshot);
  const QuomDoc forked = loaded.fork().value();
  const QuomEncodeError expected = QuomEncodeError::from(refused);
  for (const QuomDoc* doc : {&loaded, &forked, &loaded}) {
    for (const ExportMode& mode :
         {ExportMode(ExportMode::Updates{}),
          ExportMode(ExportMode::UpdatesInRange{{IdSpan{21, CounterSpan{0, 2}}}})}) {
      Result<Bytes, QuomEncodeError> out = doc->export_(mode);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), expected) << to_string(out.error());
    }
  }
  // What the document holds is still its own: the snapshot, and updates past the loaded history.
  Result<Bytes, QuomEncodeError> again = loaded.export_(ExportMode::Snapshot{});
  ASSERT_TRUE(again.ok()) << to_string(again.error());
  EXPECT_EQ(*again, snapshot);
  const VersionVector at_load = loaded.oplog_vv();
  ASSERT_THAT(loaded.try_get_text(kTextRoot)->insert(0, "c", richtext::PosType::kUnicode), IsOk());
  loaded.commit_internal(CommitOptions{}, false);
  const QuomDoc later = replica();
  import_ok(later, snapshot);
  Result<Bytes, QuomEncodeError> typed = loaded.export_(ExportMode::Updates{at_load});
  ASSERT_TRUE(typed.ok()) << to_string(typed.error());
  import_ok(later, *typed);
  EXPECT_EQ(read_roots(later), read_roots(loaded));
}

}  // namespace hostile_blob_test_local
}  // namespace
}  // namespace quom
