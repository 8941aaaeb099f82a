#include "quom-internal/encoding/fast_updates.h"

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace fast_updates_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

constexpr PeerID kA = 7;

// One peer's text of `atoms` characters, typed in one commit: counters 0 to atoms - 1.
class TypedDoc : public ::testing::Test {
 protected:
  void type(size_t atoms) {
    const ContainerIdx text = root(doc_, "text", ContainerType::Text);
    for (size_t i = 0; i < atoms; ++i) {
      edit_in_slot(doc_, text, text_insert("x", i), insert_hint(static_cast<uint32_t>(i), 1));
    }
    commit_and_renew(doc_);
  }
  Bytes export_blob(ExportMode mode) {
    Result<Bytes, QuomEncodeError> blob = doc_.export_(mode);
    EXPECT_THAT(blob, IsOk());
    return blob.ok() ? std::move(blob).value() : Bytes{};
  }

  FixedPeerIds peers_{{kA}};
  QuomDoc doc_ = [] {
    QuomDoc doc;
    doc.start_auto_commit();
    return doc;
  }();
};

// The changes of a blob as a fresh op log reads them.
std::vector<Change> read_changes(const Bytes& blob) {
  OpLog fresh{SharedArena(), Configure()};
  Result<ParsedBlob, QuomError> parsed = parse_blob_header(blob);
  EXPECT_THAT(parsed, IsOk());
  if (!parsed.ok()) return {};
  Result<std::vector<Change>, QuomError> changes = decode_oplog_changes(fresh, *parsed, false);
  EXPECT_THAT(changes, IsOk());
  return changes.ok() ? std::move(changes).value() : std::vector<Change>{};
}

// (first id, atoms) of each change.
std::vector<std::pair<ID, size_t>> shape(const std::vector<Change>& changes) {
  std::vector<std::pair<ID, size_t>> out;
  for (const Change& c : changes) out.emplace_back(c.id, c.atom_len());
  return out;
}

// The number of length-prefixed blocks in a mode-4 body.
size_t block_count(const Bytes& blob) {
  ByteReader r(BytesView(blob).subspan(kBlobHeaderSize));
  size_t n = 0;
  while (r.remaining() > 0) {
    const uint64_t len = r.varint_u64().value();
    (void)r.take(len).value();
    ++n;
  }
  return n;
}

TEST_F(TypedDoc, UpdatesFromTheWholeHistoryIsTheBareHeader) {
  const Bytes expected = {0x71, 0x75, 0x6F, 0x6D, 0, 0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0, 0x90, 0xC7, 0xDA, 0xB1, 0x00, 0x04};
  EXPECT_EQ(export_blob(ExportMode::Updates{doc_.oplog_vv()}), expected);
  type(3);
  EXPECT_EQ(export_blob(ExportMode::Updates{doc_.oplog_vv()}), expected);
  EXPECT_TRUE(read_changes(expected).empty());
}

TEST_F(TypedDoc, UpdatesAreCutAtTheirVersion) {
  type(6);
  for (Counter from : {-3, 0, 2, 5}) {
    SCOPED_TRACE(from);
    const Bytes blob = export_blob(ExportMode::Updates{VersionVector{{kA, from}}});
    EXPECT_EQ(blob[20], 0);
    EXPECT_EQ(blob[21], 4);
    EXPECT_EQ(Bytes(blob.begin() + 4, blob.begin() + 16), Bytes(12, 0));
    const Counter start = std::max(from, 0);
    EXPECT_EQ(shape(read_changes(blob)),
              (std::vector<std::pair<ID, size_t>>{{ID{kA, start}, size_t(6 - start)}}));
  }
}

TEST_F(TypedDoc, RangesAreNormalisedMergedAndWrittenInPasses) {
  type(12);
  using Shape = std::vector<std::pair<ID, size_t>>;
  struct Case {
    std::string_view name;
    std::vector<IdSpan> spans;
    Shape changes;
    size_t blocks;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, 0},
      {"reversed", {IdSpan{kA, CounterSpan{10, 4}}}, {{ID{kA, 5}, 6}}, 1},
      {"touching", {IdSpan{kA, {5, 8}}, IdSpan{kA, {0, 5}}}, {{ID{kA, 0}, 8}}, 1},
      {"apart", {IdSpan{kA, {0, 5}}, IdSpan{kA, {7, 9}}}, {{ID{kA, 0}, 5}, {ID{kA, 7}, 2}}, 2},
      {"negative and empty", {IdSpan{kA, {-4, 2}}, IdSpan{kA, {3, 3}}}, {{ID{kA, 0}, 2}}, 1},
      {"other peer and past the end",
       {IdSpan{99, {0, 3}}, IdSpan{kA, {10, 40}}},
       {{ID{kA, 10}, 2}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes blob = export_blob(ExportMode::UpdatesInRange{c.spans});
    EXPECT_EQ(block_count(blob), c.blocks);
    EXPECT_EQ(shape(read_changes(blob)), c.changes);
  }
}

TEST(FastUpdatesReader, RefusesBrokenBodies) {
  OpLog oplog{SharedArena(), Configure()};
  struct Case {
    std::string_view name;
    BlobMode mode;
    Bytes body;
    QuomError expected;
  };
  const QuomError invalid_length = QuomError::DecodeError{"decode_updates: invalid block length"};
  const std::vector<Case> cases = {
      {"length cut short", BlobMode::kFastUpdates, {0x80}, invalid_length},
      {"length past 64 bits",
       BlobMode::kFastUpdates,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       invalid_length},
      {"offset plus length overflows",
       BlobMode::kFastUpdates,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       QuomError::DecodeError{"decode_updates: block length overflow"}},
      {"block past the body",
       BlobMode::kFastUpdates,
       {0x05, 1, 2, 3, 4},
       QuomError::DecodeError{"decode_updates: truncated block payload"}},
      {"snapshot without length",
       BlobMode::kFastSnapshot,
       {1, 0, 0},
       QuomError::DecodeError{"decode_oplog: missing length prefix"}},
      {"snapshot section past the body",
       BlobMode::kFastSnapshot,
       {2, 0, 0, 0, 9},
       QuomError::DecodeError{"decode_oplog: invalid oplog length"}},
      {"old updates", BlobMode::kDeprecatedUpdates, {}, QuomError::ImportUnsupportedEncodingMode{}},
      {"old snapshot",
       BlobMode::kDeprecatedSnapshot,
       {1},
       QuomError::ImportUnsupportedEncodingMode{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode_oplog_changes(oplog, ParsedBlob{c.mode, c.body}, false), IsErr(c.expected));
  }
  EXPECT_EQ(to_string(QuomError(QuomError::ImportUnsupportedEncodingMode{})),
            "Import failed: Deprecated encoding mode");
  // An empty body of block length 0 is one empty block: the block decoder's refusal.
  EXPECT_FALSE(
      decode_oplog_changes(oplog, ParsedBlob{BlobMode::kFastUpdates, Bytes{0}}, false).ok());
  EXPECT_THAT(decode_oplog_changes(oplog, ParsedBlob{BlobMode::kFastUpdates, {}}, false), IsOk());
}

TEST_F(TypedDoc, AReceivedBlockEqualToTheStoredOneIsSkipped) {
  type(4);
  const Bytes blob = export_blob(ExportMode::Updates{VersionVector()});
  const ParsedBlob parsed = parse_blob_header(blob).value();
  auto oplog = doc_.inner()->oplog->lock();
  // Held as parsed changes only, the stored block is not compared: the block is decoded.
  EXPECT_EQ(decode_oplog_changes(*oplog, parsed, false).value().size(), 1u);
  oplog->change_store().flush_and_compact(oplog->dag().vv(), oplog->dag().frontiers());
  EXPECT_TRUE(oplog->change_store().contains_encoded_block(ID{kA, 0}, parsed.body.subspan(1)));
  EXPECT_TRUE(decode_oplog_changes(*oplog, parsed, false).value().empty());
}

TEST(FastUpdatesReader, ChangesComeBackInLamportOrder) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  // Peer order 2, 3, 5, 9; Lamport order 3 (1), 5 (1), 9 (2), 2 (3).
  receive(doc, received_change(doc, 2, 0, 3, 1));
  receive(doc, received_change(doc, 3, 0, 1, 1));
  receive(doc, received_change(doc, 5, 0, 1, 2));
  receive(doc, received_change(doc, 9, 0, 2, 1));
  const Bytes blob = doc.export_(ExportMode::Updates{VersionVector()}).value();
  EXPECT_EQ(block_count(blob), 4u);
  std::vector<PeerID> order;
  for (const Change& c : read_changes(blob)) order.push_back(c.id.peer);
  EXPECT_EQ(order, (std::vector<PeerID>{3, 5, 9, 2}));
}

TEST(FastUpdatesReader, ALamportPastTheLimitIsRefusedByTheBlockDecoder) {
  FixedPeerIds peers({kA});
  QuomDoc doc;
  receive(doc, received_change(doc, 2, 0, 0, 3));
  const Bytes good = doc.export_(ExportMode::Updates{VersionVector()}).value();
  // The block's envelope moved to Lamport 2147483646: its three atoms pass 2147483647. No writer
  // makes such a block.
  ByteReader r(BytesView(good).subspan(kBlobHeaderSize + 1));
  ByteWriter w;
  w.varint_u32(r.varint_u32().value());  // counter start
  w.varint_u32(r.varint_u32().value());  // counter length
  (void)r.varint_u32().value();          // Lamport start
  w.varint_u32(2147483646);
  w.raw(r.take(r.remaining()).value());
  const Bytes block = w.take();
  Result<ChangesBlockHeader, QuomError> header = decode_header(block);
  ASSERT_FALSE(header.ok());
  Bytes body;
  ByteWriter len;
  len.varint_u64(block.size());
  body = len.take();
  body.insert(body.end(), block.begin(), block.end());
  const ParsedBlob parsed{BlobMode::kFastUpdates, body};

  OpLog oplog{SharedArena(), Configure()};
  EXPECT_THAT(decode_oplog(oplog, parsed, false), IsErr(header.error()));
  EXPECT_TRUE(oplog.dag().vv().empty());
  EXPECT_TRUE(oplog.change_store().inner().lock()->blocks.empty());
}

TEST_F(TypedDoc, ExportFailsOnARecordedBlockFailureAndRenews) {
  type(2);
  doc_.inner()->oplog->lock()->change_store().parse_failures().record(
      ID{kA, 0}, QuomError::DecodeError{"bad"});
  const std::optional<QuomError> recorded =
      doc_.inner()->oplog->lock()->change_store().corrupt_block_error();
  ASSERT_TRUE(recorded.has_value());
  const std::string text = "cannot parse change block 0@7: Decode error: (bad)";
  EXPECT_EQ(*recorded, QuomError(QuomError::DecodeError{text}));
  for (ExportMode mode : {ExportMode(ExportMode::Updates{}),
                          ExportMode(ExportMode::UpdatesInRange{{IdSpan{kA, {0, 2}}}})}) {
    SCOPED_TRACE(debug_string(mode));
    EXPECT_THAT(doc_.export_(mode), IsErr(QuomEncodeError(QuomEncodeError::DecodeError{text})));
    EXPECT_TRUE(doc_.inner()->txn->lock()->has_value());
  }
  // Without the check the body is written.
  EXPECT_THAT(doc_.export_inner(ExportMode::Updates{}, false), IsOk());
}

TEST_F(TypedDoc, ABlockFirstFoundUnreadableWhileWritingFailsTheExport) {
  type(3);
  receive(doc_, received_change(doc_, 9, 0, 0, 2));
  {
    auto oplog = doc_.inner()->oplog->lock();
    const ChangeStore& store = oplog->change_store();
    store.flush_and_compact(oplog->dag().vv(), oplog->dag().frontiers());
    // Peer 9's stored block loses its ops section and is dropped from memory.
    const BlockKey array_key = block_key(ID{9, 0});
    const Bytes key(array_key.begin(), array_key.end());
    std::optional<kv::SharedBytes> stored = (*store.external_kv().lock())->get(key);
    ASSERT_TRUE(stored.has_value());
    const Bytes original = stored->to_bytes();
    EncodedBlock block = EncodedBlock::decode(original).value();
    block.ops = {};
    ASSERT_THAT((*store.external_kv().lock())->set(key, kv::SharedBytes(block.encode())), IsOk());
    store.inner().lock()->forget_block(ID{9, 0});
    ASSERT_FALSE(store.corrupt_block_error().has_value());
  }
  Result<Bytes, QuomEncodeError> blob = doc_.export_(ExportMode::Updates{});
  ASSERT_FALSE(blob.ok());
  const auto* e = blob.error().get_if<QuomEncodeError::DecodeError>();
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(e->message, ::testing::StartsWith("cannot parse change block 0@9: "));
  EXPECT_TRUE(doc_.inner()->txn->lock()->has_value());
  // The peer's own changes alone still export.
  EXPECT_THAT(doc_.export_inner(ExportMode::UpdatesInRange{{IdSpan{kA, {0, 3}}}}, true),
              IsErr(blob.error()));
}

TEST_F(TypedDoc, ShallowAndStateOnlyExportsRenew) {
  type(1);
  Frontiers f(ID{kA, 0});
  for (ExportMode mode :
       {ExportMode(ExportMode::ShallowSnapshot{f}), ExportMode(ExportMode::StateOnly{})}) {
    SCOPED_TRACE(debug_string(mode));
    Result<Bytes, QuomEncodeError> blob = doc_.export_(mode);
    ASSERT_TRUE(blob.ok());
    EXPECT_TRUE(doc_.inner()->txn->lock()->has_value());
  }
}

TEST_F(TypedDoc, ExportCommitsThePendingEdits) {
  const ContainerIdx map = root(doc_, "map", ContainerType::Map);
  set_in_slot(doc_, map, "k", QuomValue(1));
  const Bytes blob = export_blob(ExportMode::Updates{});
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kA, 1}}));
  EXPECT_EQ(shape(read_changes(blob)), (std::vector<std::pair<ID, size_t>>{{ID{kA, 0}, 1}}));
  EXPECT_TRUE(doc_.inner()->txn->lock()->has_value());
}

}  // namespace fast_updates_test_local
}  // namespace
}  // namespace quom
