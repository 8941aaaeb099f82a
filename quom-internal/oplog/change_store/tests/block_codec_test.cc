// The change-block writer against byte vectors, and the full parse's checks on hand-built blocks.
#include <functional>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/container_arena.h"
#include "quom-internal/encoding/op_rows.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/tests/block_test_changes.h"

namespace quom {
namespace {
namespace block_codec_test_local {

using ::quom::block_testing::ChangeRun;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};

// An import's reading of a block: nothing of it is kept.
Result<std::vector<Change>, QuomError> parse_once(BytesView bytes, const SharedArena& arena) {
  const EncodedBlock doc = QUOM_TRY(EncodedBlock::decode(bytes));
  const ChangesBlockHeader header = QUOM_TRY(decode_header_from_doc(doc));
  return parse_block_changes_once(doc, bytes.size(), header, arena);
}

std::string outcome(const Result<std::vector<Change>, QuomError>& parsed) {
  if (!parsed.ok()) return "error " + to_string(parsed.error());
  std::string out;
  for (const Change& c : *parsed) out += debug_string(c) + "\n";
  return out;
}

// The store's reading (its header cached), checked against an import's: both readers of the same
// bytes give the same changes or the same error.
Result<std::vector<Change>, QuomError> parse(BytesView bytes, const SharedArena& arena) {
  ChangesBlockBytes block(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  Result<std::vector<Change>, QuomError> kept = block.parse(arena);
  EXPECT_EQ(outcome(parse_once(bytes, arena)), outcome(kept));
  return kept;
}

void expect_same_changes(const std::vector<Change>& got, const std::vector<Change>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].deps, want[i].deps);
    Change same_deps = got[i];
    same_deps.deps = want[i].deps;  // the order of several dependencies is the writer's
    EXPECT_EQ(debug_string(same_deps), debug_string(want[i]));
  }
}

struct GoldenCase {
  const char* name;
  std::function<void(ChangeRun&)> build;
  const char* block;
};

TEST(EncodeBlock, GoldenBytes) {
  const std::vector<GoldenCase> cases = {
      {"one change of peer 5 without ops or containers", [](ChangeRun& run) { run.begin(); },
       "00 00 00 00 01"
       "10 01 05 00 00 00 00 00 00 00 01 01 00 00 00 00 00"  // header
       "05 01 00 00 01 00"                                   // timestamp 0, no message
       "01 00"                                               // no containers
       "00 00"                                               // no keys, no positions
       "06 01 04 00 00 00 00"                                // no op rows
       "00 00"},                                             // no deletions, no values
      {"a map set of 1.5 under a new key",
       [](ChangeRun& run) {
         ContainerIdx doc = run.container(ContainerID::new_root("doc", ContainerType::Map));
         run.begin();
         run.op(doc, MapSet{InternalString("a"), QuomValue(1.5)});
       },
       "00 01 00 01 01"
       "10 01 05 00 00 00 00 00 00 00 01 01 00 00 00 00 00"
       "05 01 00 00 01 00"
       "06 01 04 01 00 00 02"                          // root, Map, key index 1 ("doc")
       "06 01 61 03 64 6F 63"                          // "a" met by the op, then "doc"
       "00"                                            // no positions
       "0E 01 04 02 01 00 02 01 00 02 01 0B 02 01 01"  // row {0, key 0, QuomValue, 1}
       "00"
       "09 04 3F F8 00 00 00 00 00 00"},  // nested Double, big-endian
      {"typing then a backward deletion, two changes",
       [](ChangeRun& run) {
         ContainerIdx t = run.container(ContainerID::new_root("t", ContainerType::Text));
         run.begin();
         run.op(t, block_testing::text_insert("ab", 2, 0));
         run.begin(Frontiers(ID{5, 1}));
         run.op(t, RawListOp(DeleteSpanWithId{ID{5, 0}, DeleteSpan{0, -1}}));
       },
       "00 03 00 03 02"
       // one peer, lengths [2], flags [false, true], counts [0, 0], no other deps, lamports [0]
       "13 01 05 00 00 00 00 00 00 00 02 01 01 04 00 00 00 01 00 00"
       "06 01 00 01 00 04 00"  // timestamps [0, 0], message lengths [0, 0]
       "06 01 04 01 02 00 00"  // root, Text, key index 0
       "02 01 74"
       "00"
       "10 01 04 02 04 00 02 04 00 03 03 05 09 03 03 02 01"  // rows {0,0,Str,2} {0,0,DeleteSeq,1}
       "0B 01 03 02 01 00 02 01 00 02 01 01"                 // start id (peer 0, 0, -1)
       "03 02 61 62"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeRun run(5);
    c.build(run);
    Bytes bytes = encode_block(run.changes(), run.arena());
    EXPECT_EQ(to_hex(bytes), hex(c.block));
    auto parsed = parse(hex_bytes(c.block), run.arena());
    ASSERT_THAT(parsed, IsOk());
    expect_same_changes(*parsed, run.changes());
  }
}

TEST(EncodeBlock, TablesInOrderOfFirstUse) {
  // The block's peer leads the peer table though nothing refers to it; positions are sorted and
  // stored once; the container list follows first use by the ops.
  ChangeRun run(5);
  ContainerIdx tree = run.container(ContainerID::Normal{9, 2, ContainerType::Tree});
  ContainerIdx map = run.container(ContainerID::new_root("m", ContainerType::Map));
  FractionalIndex high = FractionalIndex::from_bytes(hex_bytes("81 80"));
  FractionalIndex low = FractionalIndex::from_bytes(hex_bytes("80"));
  run.begin(Frontiers(ID{11, 4}));
  run.op(map, MapSet{InternalString("k"), std::nullopt});
  Counter c = run.next_op_counter();
  run.op(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{TreeID{5, c}, {}, high}}));
  run.op(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Move{TreeID{5, c}, {}, low}}));
  run.op(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Move{TreeID{5, c}, {}, high}}));
  Bytes bytes = encode_block(run.changes(), run.arena());

  auto doc = EncodedBlock::decode(bytes);
  ASSERT_THAT(doc, IsOk());
  auto h = decode_cids(bytes, nullptr);
  ASSERT_THAT(h, IsOk());
  EXPECT_THAT((*h)->peers, ::testing::ElementsAre(5, 9, 11));
  EXPECT_EQ(*(*h)->cids.get(),
            (std::vector<ContainerID>{ContainerID::new_root("m", ContainerType::Map),
                                      ContainerID::Normal{9, 2, ContainerType::Tree}}));
  EXPECT_EQ(*(*h)->keys.get(),
            (std::vector<InternalString>{InternalString("k"), InternalString("m")}));
  // Two positions, 80 then 81 80: prefix lengths 0, 0 (a repeat run), rests 80 and 81 80.
  EXPECT_EQ(to_hex(doc->positions), hex("01 02 02 04 00 06 02 01 80 02 81 80"));
  EXPECT_TRUE(doc->delete_id_starts.empty());
  auto parsed = parse(bytes, run.arena());
  ASSERT_THAT(parsed, IsOk());
  expect_same_changes(*parsed, run.changes());
}

// A block put together section by section, for bytes the writer never produces.
struct RawBlock {
  std::vector<BlockChangeSummary> changes;
  std::vector<ContainerID> cids;
  std::vector<EncodedOp> rows;
  Bytes values;
  std::vector<EncodedDeleteStartId> deletes;
  std::optional<Bytes> change_meta;  // instead of the summaries' own

  Bytes assemble(PeerID peer = 5) const {
    ValueRegister<PeerID> peers;
    ValueRegister<InternalString> keys;
    peers.register_value(peer);
    Bytes cid_bytes = ContainerArena::from_containers(cids, peers, keys).encode();
    ByteWriter key_bytes;
    for (const InternalString& k : keys.values()) key_bytes.str(k.str());
    EncodedChangesMeta meta = encode_changes_header_and_meta(changes, peers);
    Bytes ops = EncodedOps::encode(rows);
    Bytes delete_bytes = deletes.empty() ? Bytes() : EncodedDeleteStartIds::encode(deletes);
    Bytes keys_section = key_bytes.take();
    EncodedBlock b;
    int64_t len = 0;
    for (const BlockChangeSummary& c : changes) len += c.len;
    const BlockChangeSummary& first = changes.front();
    const BlockChangeSummary& last = changes.back();
    b.numbers = {static_cast<uint32_t>(first.counter), static_cast<uint32_t>(len), first.lamport,
                 static_cast<uint32_t>(int64_t{last.lamport} + last.len - first.lamport),
                 static_cast<uint32_t>(changes.size())};
    b.header = meta.header;
    b.change_meta = change_meta ? *change_meta : meta.change_meta;
    b.cids = cid_bytes;
    b.keys = keys_section;
    b.ops = ops;
    b.delete_id_starts = delete_bytes;
    b.values = values;
    return b.encode();
  }
};

BlockChangeSummary change(Counter counter, int32_t len, Lamport lamport = 0,
                          std::optional<std::string> message = std::nullopt) {
  BlockChangeSummary s;
  s.counter = counter;
  s.len = len;
  s.lamport = lamport;
  s.message = std::move(message);
  return s;
}

const ContainerID kText = ContainerID::new_root("t", ContainerType::Text);
const ContainerID kMap = ContainerID::new_root("m", ContainerType::Map);
const ContainerID kFuture = ContainerID::new_root("f", ContainerType::Unknown(9));

// Map sets of key 0 (the map's own name is key 0 too): DeleteOnce, no value bytes.
EncodedOp map_delete(uint32_t len = 1) {
  return {0, 0, ValueKind::kDeleteOnce, len};
}

TEST(ParseBlock, OpsMustExactlyFillTheChanges) {
  struct Case {
    const char* name;
    RawBlock block;
  };
  const Bytes ab = hex_bytes("02 61 62");
  const std::vector<Case> cases = {
      {"container index equal to the number of containers",
       {{change(0, 1)}, {kMap}, {{1, 0, ValueKind::kDeleteOnce, 1}}, {}, {}, {}}},
      {"negative change length",
       {{change(0, -1), change(-1, 2)}, {kMap}, {map_delete()}, {}, {}, {}}},
      {"empty change before the last",
       {{change(0, 0), change(0, 1)}, {kMap}, {map_delete()}, {}, {}, {}}},
      {"op straddling two changes",
       {{change(0, 1), change(1, 1, 1)}, {kText}, {{0, 0, ValueKind::kStr, 2}}, ab, {}, {}}},
      {"last change incomplete", {{change(0, 2)}, {kMap}, {map_delete()}, {}, {}, {}}},
      {"op past the last change",
       {{change(0, 1)}, {kMap}, {map_delete(), map_delete()}, {}, {}, {}}},
      {"row length unlike the text's length",
       {{change(0, 3)}, {kText}, {{0, 0, ValueKind::kStr, 3}}, ab, {}, {}}},
      {"row length unlike the deletion's length",
       {{change(0, 2)}, {kText}, {{0, 4, ValueKind::kDeleteSeq, 2}}, {}, {{0, 0, 3}}, {}}},
      {"map set of length 2", {{change(0, 2)}, {kMap}, {map_delete(2)}, {}, {}, {}}},
      {"op of length 0", {{change(0, 0)}, {kFuture}, {{0, 0, ValueKind::kNull, 0}}, {}, {}, {}}},
      {"message not UTF-8", {{change(0, 0, 0, "\xFF")}, {}, {}, {}, {}, {}}},
      {"message past the end", {{change(0, 0)}, {}, {}, {}, {}, hex_bytes("01 00 00 01 05 61 62")}},
      {"value stream ends inside the value",
       {{change(0, 2)}, {kText}, {{0, 0, ValueKind::kStr, 2}}, hex_bytes("02 61"), {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena arena;
    EXPECT_THAT(parse(c.block.assemble(), arena), IsErr(kCorrupt));
  }
}

// A text insert's value is read in place: it must be UTF-8, and the row's length is its count of
// characters, not of bytes.
TEST(ParseBlock, TextInsertsAreCheckedAndCountedByCharacter) {
  struct Case {
    const char* name;
    const char* value;  // the value stream: length, then the text
    int32_t row_len;
    const char* want;  // the inserted text, or empty for a refusal
  };
  const std::vector<Case> cases = {
      {"ASCII", "02 61 62", 2, "ab"},
      {"two-byte character", "03 C3 A9 61", 2,
       "\xC3\xA9"
       "a"},
      {"four-byte character", "05 F0 9F 98 80 62", 2,
       "\xF0\x9F\x98\x80"
       "b"},
      {"length in bytes", "03 C3 A9 61", 3, ""},
      {"lone continuation byte", "02 61 80", 2, ""},
      {"cut-off character", "02 61 C3", 2, ""},
      {"surrogate", "03 ED A0 80", 1, ""},
      {"overlong", "02 C0 AF", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto len = static_cast<uint32_t>(c.row_len);
    RawBlock raw{{change(0, c.row_len)}, {kText}, {{0, 0, ValueKind::kStr, len}},
                 hex_bytes(c.value),     {},      {}};
    SharedArena arena;
    auto parsed = parse(raw.assemble(), arena);
    if (std::string_view(c.want).empty()) {
      EXPECT_THAT(parsed, IsErr(kCorrupt));
      continue;
    }
    ASSERT_THAT(parsed, IsOk());
    ASSERT_EQ(parsed->size(), 1u);
    ASSERT_EQ((*parsed)[0].ops.size(), 1u);
    const InnerListOp* list = (*parsed)[0].ops[0].content.as_list();
    ASSERT_NE(list, nullptr);
    const auto* insert = list->get_if<InnerListOp::InsertText>();
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->slice.bytes(), c.want);
    EXPECT_EQ(insert->unicode_len, static_cast<uint32_t>(c.row_len));
  }
  // A text value on a map is a value of the map's, read as before.
  RawBlock map_text{{change(0, 1)},     {kMap}, {{0, 0, ValueKind::kStr, 1}},
                    hex_bytes("01 FF"), {},     {}};
  SharedArena arena;
  EXPECT_THAT(parse(map_text.assemble(), arena), IsErr(kCorrupt));
}

TEST(ParseBlock, UnknownKindsMoveTheCounterByTheirRow) {
  // A newer writer's op of 3 atoms on a container this engine does not know, then a map set.
  RawBlock raw{{change(10, 4, 20)},
               {kFuture, kMap},
               {{0, 2, ValueKind::kNull, 3}, {1, 1, ValueKind::kDeleteOnce, 1}},
               {},
               {},
               {}};
  SharedArena arena;
  auto parsed = parse(raw.assemble(), arena);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->size(), 1u);
  const Change& c = (*parsed)[0];
  ASSERT_EQ(c.ops.size(), 2u);
  EXPECT_EQ(c.ops[0].counter, 10);
  ASSERT_NE(c.ops[0].content.as_future(), nullptr);
  EXPECT_EQ(c.ops[0].content.as_future()->unknown.prop, 2);
  EXPECT_EQ(c.ops[1].counter, 13);
  EXPECT_EQ(c.ops[1].content.as_map()->key, InternalString("m"));
  EXPECT_EQ(arena.idx_to_id(c.ops[0].container), kFuture);
  // The op keeps its length, so the change covers its counters and writes back the same rows.
  EXPECT_EQ(c.ops[0].atom_len(), 3u);
  EXPECT_EQ(c.atom_len(), 4u);
  auto again = parse(encode_block(*parsed, arena), arena);
  ASSERT_THAT(again, IsOk());
  expect_same_changes(*again, *parsed);
}

TEST(ParseBlock, TheLamportRangeStartsAtTheFirstChange) {
  struct Case {
    const char* name;
    std::vector<BlockChangeSummary> changes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"each change after the one before", {change(0, 2, 10), change(2, 1, 12)}, true},
      {"a gap is fine", {change(0, 2, 10), change(2, 1, 40)}, true},
      // A change that does not depend on the one before may come earlier in time.
      {"a later change at an earlier time", {change(0, 2, 10), change(2, 1, 11)}, true},
      // The last change ends before the first begins: the writer wraps the range's length.
      {"reversed", {change(0, 2, 10), change(2, 1, 3)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EncodedOp> rows(3, map_delete());
    RawBlock raw{c.changes, {kMap}, rows, {}, {}, {}};
    auto header = decode_header(raw.assemble());
    if (c.ok) {
      EXPECT_THAT(header, IsOk());
    } else {
      EXPECT_THAT(header,
                  IsErr(QuomError(QuomError::DecodeError{"Decode block error: invalid lamport"})));
    }
  }
  // The first change's Lamport time is the envelope's.
  RawBlock raw{
      {change(0, 1, 10), change(1, 1, 11)}, {kMap}, {map_delete(), map_delete()}, {}, {}, {}};
  const Bytes bytes = raw.assemble();
  EncodedBlock doc = EncodedBlock::decode(bytes).value();  // views into `bytes`
  doc.numbers.lamport_start = 9;
  doc.numbers.lamport_len = 3;
  EXPECT_THAT(decode_header(doc.encode()),
              IsErr(QuomError(QuomError::DecodeError{"Decode block error: invalid lamport"})));
}

TEST(ParseBlock, TimestampsTheWriterCannotWriteBackAreRefused) {
  for (int64_t t : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                    -kMaxTimestampMagnitude - 1, kMaxTimestampMagnitude + 1,
                    -kMaxTimestampMagnitude, kMaxTimestampMagnitude}) {
    SCOPED_TRACE(t);
    BlockChangeSummary c = change(0, 1);
    c.timestamp = t;
    RawBlock raw{{c}, {kMap}, {map_delete()}, {}, {}, {}};
    SharedArena arena;
    auto parsed = parse(raw.assemble(), arena);
    if (t == kMaxTimestampMagnitude || t == -kMaxTimestampMagnitude) {
      ASSERT_THAT(parsed, IsOk());
      // Any two timestamps of the range write back in one block.
      std::vector<Change> both = *parsed;
      Change next = both[0];
      next.id.counter = 1;
      next.lamport = 1;
      next.timestamp = -t;
      next.ops = decltype(next.ops)();
      both.push_back(next);
      EXPECT_THAT(parse(encode_block(both, arena), arena), IsOk());
    } else {
      EXPECT_THAT(parsed, IsErr(kCorrupt));
    }
  }
}

// A repeat run of a billion values in a run-length column: zig-zag header 2,000,000,000 and the
// value.
Bytes billion_run(uint8_t value) {
  return hex_bytes("80 a8 d6 b9 07 " + to_hex(Bytes{value}));
}

Bytes column_record(const std::vector<Bytes>& columns) {
  ByteWriter w;
  w.len(1);
  w.len(columns.size());
  for (const Bytes& c : columns) w.byte_string(c);
  return w.take();
}

TEST(ParseBlock, CountsAreBoundedByTheBlocksSize) {
  // A billion map deletions of one key: rows and values cost nothing.
  RawBlock ops_bomb{{change(0, 1000000000)}, {kMap}, {}, {}, {}, {}};
  const Bytes ops_bytes = ops_bomb.assemble();
  EncodedBlock doc = EncodedBlock::decode(ops_bytes).value();  // views into the bytes
  const Bytes rows = column_record(
      {billion_run(0), billion_run(0), billion_run(ValueKind::kDeleteOnce), billion_run(1)});
  doc.ops = rows;
  const Bytes ops_block = doc.encode();
  EXPECT_LT(ops_block.size(), 100u);
  SharedArena arena;
  EXPECT_THAT(parse(ops_block, arena), IsErr(kCorrupt));

  // A billion delete start ids in 23 bytes.
  RawBlock ids_bomb{{change(0, 1)}, {kMap}, {map_delete()}, {}, {}, {}};
  const Bytes ids_bytes = ids_bomb.assemble();
  doc = EncodedBlock::decode(ids_bytes).value();
  const Bytes ids = column_record({billion_run(0), billion_run(0), billion_run(0)});
  EXPECT_EQ(ids.size(), 23u);
  doc.delete_id_starts = ids;
  auto parsed = parse(doc.encode(), arena);
  ASSERT_FALSE(parsed.ok());
  const auto* e = parsed.error().get_if<QuomError::DecodeError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->message.starts_with("Failed to decode Columnar: column record has more than"))
      << e->message;
}

TEST(ParseBlock, SequencePositionLimit) {
  for (int32_t pos : {1073741822, 1073741823}) {
    SCOPED_TRACE(pos);
    RawBlock raw{{change(0, 2)},        {kText}, {{0, pos, ValueKind::kStr, 2}},
                 hex_bytes("02 61 62"), {},      {}};
    SharedArena arena;
    auto parsed = parse(raw.assemble(), arena);
    if (pos == 1073741822) {
      EXPECT_THAT(parsed, IsOk());
    } else {
      ASSERT_FALSE(parsed.ok());
      const auto* e = parsed.error().get_if<QuomError::DecodeError>();
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(e->message.starts_with("Sequence op position is out of range: ")) << e->message;
    }
  }
}

TEST(ParseBlock, MessagesAndEmptyLastChange) {
  // Message length 0 reads as none; a last change of length 0 closes the block.
  RawBlock raw{{change(0, 1, 0, "fix"), change(1, 0, 1, "")}, {kMap}, {map_delete()}, {}, {}, {}};
  SharedArena arena;
  auto parsed = parse(raw.assemble(), arena);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->size(), 2u);
  ASSERT_NE((*parsed)[0].commit_msg, nullptr);
  EXPECT_EQ(*(*parsed)[0].commit_msg, "fix");
  EXPECT_EQ((*parsed)[1].commit_msg, nullptr);
  EXPECT_EQ((*parsed)[1].ops.size(), 0u);
  EXPECT_EQ((*parsed)[1].id, (ID{5, 1}));
}

// Each change's op list is sized once for its ops: the length column's runs are counted across
// change boundaries (a repeat run of two-unit rows over two changes, then a literal run), none
// left to grow one op at a time.
TEST(ParseBlock, EachChangeHoldsRoomForExactlyItsOps) {
  RawBlock raw{{change(0, 14), change(14, 10, 14), change(24, 3, 24), change(27, 0, 27)},
               {kText},
               {},
               {},
               {},
               {}};
  ByteWriter values;
  // Inserts at position 0, each before the last: no two join.
  for (int i = 0; i < 12; ++i) {
    raw.rows.push_back({0, 0, ValueKind::kStr, 2});
    values.str("ab");
  }
  raw.rows.push_back({0, 0, ValueKind::kStr, 1});
  values.str("c");
  raw.rows.push_back({0, 0, ValueKind::kStr, 2});
  values.str("de");
  raw.values = values.take();
  SharedArena arena;
  auto parsed = parse(raw.assemble(), arena);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->size(), 4u);
  const size_t want[] = {7, 5, 2, 0};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*parsed)[i].ops.size(), want[i]);
    EXPECT_EQ((*parsed)[i].ops.capacity(), std::max<size_t>(want[i], 1));
  }
}

TEST(ParseBlock, EnvelopeAndHeaderFailuresComeThrough) {
  struct Case {
    const char* name;
    Bytes bytes;
    QuomError expected;
  };
  Bytes no_changes = RawBlock{{change(0, 0)}, {}, {}, {}, {}, {}}.assemble();
  no_changes[4] = 0x00;  // n_changes
  const std::vector<Case> cases = {
      {"no bytes",
       {},
       QuomError::DecodeError{"Decode block error Hit the end of buffer, expected more data"}},
      {"no changes", no_changes, QuomError::DecodeError{"Decode block error: empty change block"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena arena;
    EXPECT_THAT(parse(c.bytes, arena), IsErr(c.expected));
  }
}

TEST(ParseBlock, EveryFlippedBitReadsAlikeWhetherTheHeaderIsKeptOrNot) {
  // Random blocks with ops of every kind, so that every table and section is in use.
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ChangeRun run = block_testing::random_run(rng, 3);
    const Bytes block = encode_block(run.changes(), run.arena());
    for (size_t bit = 0; bit < block.size() * 8; ++bit) {
      SCOPED_TRACE(bit);
      Bytes damaged = block;
      damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      SharedArena arena;
      (void)parse(damaged, arena);  // parse compares the two readers
    }
  }
}

TEST(ParseBlock, FillsTheSharedHeaderOnceAndParsesAgain) {
  RawBlock raw{{change(0, 1)}, {kMap}, {map_delete()}, {}, {}, {}};
  ChangesBlockBytes block(std::make_shared<const Bytes>(raw.assemble()));
  SharedArena arena;
  auto first = block.parse(arena);
  ASSERT_THAT(first, IsOk());
  ASSERT_NE(block.header(), nullptr);
  ASSERT_NE(block.header()->cids.get(), nullptr);
  EXPECT_EQ(*block.header()->cids.get(), std::vector<ContainerID>{kMap});
  auto second = block.parse(arena);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(debug_string((*second)[0]), debug_string((*first)[0]));
}

TEST(ParseBlock, RegistersCreatedChildrenUnderTheirOpsContainer) {
  ChangeRun run(5);
  ContainerIdx list = run.container(ContainerID::new_root("l", ContainerType::List));
  ContainerIdx map = run.container(ContainerID::new_root("m", ContainerType::Map));
  ContainerIdx tree = run.container(ContainerID::new_root("tr", ContainerType::Tree));
  run.begin();
  run.op(list, block_testing::values_insert(
                   QuomList{QuomValue(ContainerID::Normal{5, 0, ContainerType::Text}),
                            QuomValue(ContainerID::Normal{5, 1, ContainerType::Map})},
                   0));
  run.op(map,
         MapSet{InternalString("k"), QuomValue(ContainerID::Normal{5, 2, ContainerType::List})});
  run.op(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{
                   TreeID{5, 3}, {}, FractionalIndex::from_bytes(hex_bytes("80"))}}));
  Bytes bytes = encode_block(run.changes(), run.arena());

  SharedArena fresh;
  auto parsed = parse(bytes, fresh);
  ASSERT_THAT(parsed, IsOk());
  struct Child {
    ContainerID id;
    ContainerID parent;
  };
  const std::vector<Child> children = {
      {ContainerID::Normal{5, 0, ContainerType::Text},
       ContainerID::new_root("l", ContainerType::List)},
      {ContainerID::Normal{5, 1, ContainerType::Map},
       ContainerID::new_root("l", ContainerType::List)},
      {ContainerID::Normal{5, 2, ContainerType::List},
       ContainerID::new_root("m", ContainerType::Map)},
      {ContainerID::Normal{5, 3, ContainerType::Map},
       ContainerID::new_root("tr", ContainerType::Tree)},
  };
  for (const Child& c : children) {
    SCOPED_TRACE(debug_string(c.id));
    auto idx = fresh.id_to_idx(c.id);
    ASSERT_TRUE(idx.has_value());
    auto parent = fresh.get_registered_parent(*idx);
    ASSERT_TRUE(parent.has_value() && parent->has_value());
    EXPECT_EQ(fresh.idx_to_id(**parent), c.parent);
    EXPECT_EQ(fresh.get_depth(*idx), 2);
  }
}

// Rows another writer left unjoined are joined as they are read, list inserts included: a joined
// insert reads the block's values, none of it left pending.
TEST(ParseBlock, RowsThatJoinAreReadAsOneOp) {
  ChangeRun written(5);
  ChangeRun joined(5);
  for (ChangeRun* run : {&written, &joined}) {
    const ContainerIdx list = run->container(ContainerID::new_root("l", ContainerType::List));
    const ContainerIdx text = run->container(ContainerID::new_root("t", ContainerType::Text));
    run->begin();
    const bool unjoined = run == &written;
    std::vector<std::pair<ContainerIdx, RawListOp>> ops;
    ops.emplace_back(list, block_testing::values_insert({QuomValue(1), QuomValue(2)}, 0));
    ops.emplace_back(list, block_testing::values_insert({QuomValue("x")}, 2));
    ops.emplace_back(text, block_testing::text_insert("ab", 2, 0));
    ops.emplace_back(text, block_testing::text_insert("\xC3\xA9", 1, 2));
    ops.emplace_back(list, block_testing::values_insert({QuomValue(3)}, 0));
    ops.emplace_back(list, block_testing::values_insert({QuomValue(4), QuomValue(5)}, 1));
    RleVec<Op>::Vec rows;
    for (auto& [idx, op] : ops) {
      if (unjoined) {
        rows.push_back(inner_convert_op(written.arena(), RawOpContent(std::move(op)),
                                        written.next_op_counter(), idx));
        written.changes().back().ops = RleVec<Op>(rows);
      } else {
        run->op(idx, RawOpContent(std::move(op)));
      }
    }
  }
  ASSERT_EQ(written.changes().back().ops.size(), 6u);
  ASSERT_EQ(joined.changes().back().ops.size(), 3u);
  const Bytes bytes = encode_block(written.changes(), written.arena());
  SharedArena arena;
  auto parsed = parse(bytes, arena);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(debug_string((*parsed)[0]), debug_string(joined.changes().back()));
  std::vector<QuomValue> values;
  for (const Op& op : (*parsed)[0].ops) {
    const auto* insert = op.content.as_list()->get_if<InnerListOp::Insert>();
    if (insert == nullptr) continue;
    ASSERT_FALSE(insert->slice.is_pending());
    for (const QuomValue& v : insert->slice.values()) values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<QuomValue>{QuomValue(1), QuomValue(2), QuomValue("x"),
                                            QuomValue(3), QuomValue(4), QuomValue(5)}));
}

}  // namespace block_codec_test_local
}  // namespace
}  // namespace quom
