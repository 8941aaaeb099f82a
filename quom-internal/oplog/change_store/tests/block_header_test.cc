// Envelope, header and change metadata sections of change blocks, and the readers short of a full
// parse.
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/container_arena.h"
#include "quom-internal/oplog/change_store/block_decode.h"

namespace quom {
namespace {
namespace block_header_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

BlockChangeSummary summary(Counter counter, int32_t len, Lamport lamport, Frontiers deps = {},
                           int64_t timestamp = 0,
                           std::optional<std::string> message = std::nullopt) {
  BlockChangeSummary s;
  s.counter = counter;
  s.len = len;
  s.lamport = lamport;
  s.deps = std::move(deps);
  s.timestamp = timestamp;
  s.message = std::move(message);
  return s;
}

std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

QuomError decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}
const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};

// A block of `changes` of `peer` with the given container list and key table, other sections empty.
struct TestBlock {
  Bytes header, meta, cids, keys;
  BlockEnvelopeNumbers numbers;
  Bytes bytes;
};
TestBlock make_block(PeerID peer, const std::vector<BlockChangeSummary>& changes,
                     const std::vector<ContainerID>& containers = {}) {
  TestBlock b;
  ValueRegister<PeerID> peers;
  ValueRegister<InternalString> keys;
  peers.register_value(peer);
  b.cids = ContainerArena::from_containers(containers, peers, keys).encode();
  ByteWriter kw;
  for (const InternalString& k : keys.values()) kw.str(k.str());
  b.keys = kw.take();
  EncodedChangesMeta meta = encode_changes_header_and_meta(changes, peers);
  b.header = std::move(meta.header);
  b.meta = std::move(meta.change_meta);
  const BlockChangeSummary& first = changes.front();
  const BlockChangeSummary& last = changes.back();
  b.numbers = {static_cast<uint32_t>(first.counter),
               static_cast<uint32_t>(last.counter + last.len - first.counter), first.lamport,
               last.lamport + static_cast<uint32_t>(last.len) - first.lamport,
               static_cast<uint32_t>(changes.size())};
  b.bytes = EncodedBlock{b.numbers, b.header, b.meta, b.cids, b.keys, {}, {}, {}, {}}.encode();
  return b;
}

// A block around a hand-written header section.
Bytes block_with_header(const BlockEnvelopeNumbers& numbers, std::string_view header_hex) {
  Bytes header = hex_bytes(header_hex);
  Bytes cids = hex_bytes("00");
  return EncodedBlock{numbers, header, {}, cids, {}, {}, {}, {}, {}}.encode();
}

TEST(BlockHeader, OneChangeOfPeerFiveIsByteExact) {
  TestBlock b = make_block(5, {summary(0, 3, 0)});
  EXPECT_EQ(to_hex(b.header), hex("01  05 00 00 00 00 00 00 00  01  01 00  00 00  00 00"));
  EXPECT_EQ(to_hex(b.meta), hex("01 00 00  01 00"));
  EXPECT_EQ(to_hex(b.cids), hex("00"));
  EXPECT_TRUE(b.keys.empty());

  auto h = decode_header(b.bytes);
  ASSERT_THAT(h, IsOk());
  EXPECT_EQ(h->peer, 5u);
  EXPECT_THAT(h->peers, ::testing::ElementsAre(5));
  EXPECT_THAT(h->counters, ::testing::ElementsAre(0, 3));
  EXPECT_THAT(h->lamports, ::testing::ElementsAre(0));
  EXPECT_TRUE(h->deps[0].empty());
  EXPECT_THAT(decode_block_range(b.bytes), IsOkAndHolds(BlockRange{{0, 3}, 0, 3}));
}

TEST(BlockHeader, SelfDependencyIsTheFlagAloneWhateverItsCounter) {
  // The self dependency of change 2 names counter 1 instead of 9: only the flag is written, and it
  // reads back as the op just before the change.
  std::vector<BlockChangeSummary> changes = {
      summary(5, 5, 7, Frontiers(ID{9, 4}), 100),
      summary(10, 2, 12, Frontiers(std::vector<ID>{{1, 9}, {3, 7}, {2, 0}}), 90, "fix"),
      summary(12, 0, 14, Frontiers(ID{1, 1}), 0, ""),
  };
  TestBlock b = make_block(1, changes);
  auto h = decode_header(b.bytes);
  ASSERT_THAT(h, IsOk());
  // Other-peer dependencies are registered in the frontiers' own order.
  EXPECT_THAT(h->peers, ::testing::ElementsAre(1, 9, 2, 3));
  EXPECT_THAT(h->counters, ::testing::ElementsAre(5, 10, 12, 12));
  EXPECT_THAT(h->lamports, ::testing::ElementsAre(7, 12, 14));
  EXPECT_EQ(h->deps[0], Frontiers(ID{9, 4}));
  EXPECT_EQ(h->deps[1], Frontiers(std::vector<ID>{{1, 9}, {3, 7}, {2, 0}}));
  EXPECT_EQ(h->deps[2], Frontiers(ID{1, 11}));

  auto meta = decode_changes_meta(b.meta, 3);
  ASSERT_THAT(meta, IsOk());
  EXPECT_THAT(meta->timestamps, ::testing::ElementsAre(100, 90, 0));
  // An empty message is written as no message.
  EXPECT_THAT(meta->message_lens, ::testing::ElementsAre(0, 3, 0));
  EXPECT_EQ(as_chars(meta->messages), "fix");
}

TEST(BlockHeader, TrailingBytesAreIgnored) {
  TestBlock b = make_block(5, {summary(2, 3, 4)});
  Bytes longer_header = b.header;
  longer_header.push_back(0xFF);
  Bytes bytes = EncodedBlock{b.numbers, longer_header, b.meta, b.cids, {}, {}, {}, {}, {}}.encode();
  bytes.push_back(0x80);
  auto h = decode_header(bytes);
  ASSERT_THAT(h, IsOk());
  EXPECT_THAT(h->counters, ::testing::ElementsAre(2, 5));
  EXPECT_THAT(h->lamports, ::testing::ElementsAre(4));
}

TEST(BlockHeader, ErrorTable) {
  const std::string peer5 = "05 00 00 00 00 00 00 00";
  struct Case {
    const char* name;
    BlockEnvelopeNumbers numbers;
    std::string header;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no changes", {0, 0, 0, 0, 0}, "01 " + peer5, "Decode block error: empty change block"},
      {"header ends at once",
       {0, 1, 0, 1, 1},
       "",
       "Decode block error failed to fill whole buffer"},
      {"peer count too wide",
       {0, 1, 0, 1, 1},
       "ff ff ff ff ff ff ff ff ff 02",
       "Decode block error The number being read is larger than can be represented"},
      {"peer count 2^61",
       {0, 1, 0, 1, 1},
       "80 80 80 80 80 80 80 80 20",
       "Decode block error: peer length overflow"},
      {"no peers", {0, 1, 0, 1, 1}, "00", "Decode block error: invalid peer table"},
      {"fewer peers than announced",
       {0, 1, 0, 1, 1},
       "02 " + peer5,
       "Decode block error: invalid peer table"},
      {"length cut short",
       {0, 1, 0, 1, 2},
       "01 " + peer5 + " 80",
       "Decode block error failed to fill whole buffer"},
      {"lengths overflow",
       {0, 1, 0, 1, 3},
       "01 " + peer5 + " ff ff ff ff 07  01",
       "Decode block error: counter length overflow"},
      {"last length overflows",
       {0x80000000u, 0x80000000u, 0, 1, 2},
       "01 " + peer5 + " 01",
       "Decode block error: invalid counter length"},
      {"flags missing", {0, 1, 0, 1, 1}, "01 " + peer5, "Decode block error: invalid deps"},
      {"dependency peer index equal to the peer count",
       {0, 1, 0, 1, 1},
       "01 " + peer5 + " 01  01 01  01 01  01 00 00  00 00",
       "Decode block error: invalid peer index"},
      {"a billion dependencies in a few bytes",
       {0, 1, 0, 1, 1},
       "01 " + peer5 + " 01  01 80 a8 d6 b9 07  02 00  01 00 00",
       "Decode block error: invalid deps"},
      {"self dependency before the smallest counter",
       {0x80000000u, 1, 0, 1, 1},
       "01 " + peer5 + " 00 01  01 00  00 00  00 00",
       "Decode block error: invalid self dependency"},
      {"self dependency of the first counter",
       {0, 1, 0, 1, 1},
       "01 " + peer5 + " 00 01  01 00  00 00  00 00",
       "Decode block error: invalid self dependency"},
      {"dependency counter past 2^31 - 1",
       {0, 1, 0, 1, 1},
       "01 " + peer5 + " 01  01 01  01 00  01 80 80 80 80 10 00  00 00",
       "Decode block error: invalid deps"},
      {"start counter past 2^31 - 1",
       {0x80000000u, 1, 0, 1, 1},
       "01 " + peer5 + " 01  01 00  00 00  00 00",
       "Decode block error: counter overflow"},
      {"lamport column missing",
       {0, 2, 0, 2, 2},
       "01 " + peer5 + " 01  02  04 00  00 00",
       "Decode block error: invalid lamport"},
      {"lamport length below the last length",
       {0, 5, 0, 3, 1},
       "01 " + peer5 + " 01  01 00  00 00  00 00",
       "Decode block error: invalid lamport"},
      {"lamport end overflows",
       {0, 1, 0xFFFFFFFFu, 1, 1},
       "01 " + peer5 + " 01  01 00  00 00  00 00",
       "Decode block error: invalid lamport"},
      {"last lamport past 2^31 - 1",
       {0, 1, 0x80000000u, 1, 1},
       "01 " + peer5 + " 01  01 00  00 00  00 00",
       "Decode block error: invalid lamport"},
      {"end counter overflows",
       {0x7FFFFFFFu, 1, 0, 1, 1},
       "01 " + peer5 + " 01  01 00  00 00  00 00",
       "Decode block error: counter overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = block_with_header(c.numbers, c.header);
    ASSERT_THAT(EncodedBlock::decode(bytes), IsOk());
    EXPECT_THAT(decode_header(bytes), IsErr(decode_error(c.message)));
  }
}

TEST(BlockEnvelope, FailuresCarryTheCompactDecoderText) {
  TestBlock b = make_block(5, {summary(0, 3, 0)});
  Bytes cut(b.bytes.begin(), b.bytes.end() - 1);
  const QuomError end =
      decode_error("Decode block error Hit the end of buffer, expected more data");
  EXPECT_THAT(EncodedBlock::decode(cut), IsErr(end));
  EXPECT_THAT(decode_header(cut), IsErr(end));
  EXPECT_THAT(EncodedBlock::decode(hex_bytes("80 80 80 80 10")),
              IsErr(decode_error(
                  "Decode block error Found a varint that did not terminate within its width")));
}

TEST(BlockRange, ReadsFourNumbersAndChecksThem) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<BlockRange> range;
    std::optional<QuomError> error;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}, decode_error("Failed to read counter start: failed to fill whole buffer")},
      {"no length",
       "03",
       {},
       decode_error("Failed to read counter length: failed to fill whole buffer")},
      {"no lamport start",
       "03 02",
       {},
       decode_error("Failed to read lamport start: failed to fill whole buffer")},
      {"no lamport length",
       "03 02 07",
       {},
       decode_error("Failed to read lamport length: failed to fill whole buffer")},
      {"too wide",
       "03 ff ff ff ff ff ff ff ff ff 7f",
       {},
       decode_error("Failed to read counter length: The number being read is larger than can be "
                    "represented")},
      {"numbers only", "03 02 07 02", BlockRange{{3, 5}, 7, 9}, {}},
      {"counter start 2^31", "80 80 80 80 08 00 00 00", {}, kCorrupt},
      {"counter end 2^31", "ff ff ff ff 07 01 00 00", {}, kCorrupt},
      {"lamport start 2^32", "00 00 80 80 80 80 10 00", {}, kCorrupt},
      {"lamport end 2^32", "00 00 ff ff ff ff 0f 01", {}, kCorrupt},
      // The last Lamport may be 2^31 - 1, no more.
      {"largest ends",
       "fe ff ff ff 07 01 fe ff ff ff 07 01",
       BlockRange{{0x7FFFFFFE, 0x7FFFFFFF}, 0x7FFFFFFEu, 0x7FFFFFFFu},
       {}},
      {"last lamport 2^31 - 1",
       "00 01 ff ff ff ff 07 01",
       BlockRange{{0, 1}, 0x7FFFFFFFu, 0x80000000u},
       {}},
      {"last lamport 2^31", "00 01 ff ff ff ff 07 02", {}, kCorrupt},
      {"lamport start 2^31", "00 01 80 80 80 80 08 01", {}, kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_block_range(hex_bytes(c.bytes));
    if (c.range) {
      EXPECT_THAT(r, IsOkAndHolds(*c.range));
    } else {
      EXPECT_THAT(r, IsErr(*c.error));
    }
  }
}

TEST(BlockKeys, ReadsTextsAndRefusesBrokenOnes) {
  auto keys = decode_keys(hex_bytes("01 61  00  03 62 63 64"));
  ASSERT_THAT(keys, IsOk());
  EXPECT_EQ(*keys, (std::vector<InternalString>{"a", "", "bcd"}));
  EXPECT_THAT(decode_keys({}), IsOkAndHolds(std::vector<InternalString>{}));
  for (const char* bad : {"02 61", "80", "01 ff", "01 61 05"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(decode_keys(hex_bytes(bad)), IsErr(kCorrupt));
  }
}

TEST(BlockCids, FillsKeysAndContainersOnce) {
  const std::vector<ContainerID> ids = {
      ContainerID::new_root("doc", ContainerType::Map),
      ContainerID::new_normal(ID{77, 3}, ContainerType::Tree),
      ContainerID::new_normal(ID{5, 0}, ContainerType::Unknown(9)),
  };
  TestBlock b = make_block(5, {summary(0, 3, 0)}, ids);
  auto h = decode_cids(b.bytes, nullptr);
  ASSERT_THAT(h, IsOk());
  EXPECT_EQ(*(*h)->keys.get(), (std::vector<InternalString>{"doc"}));
  EXPECT_EQ(*(*h)->cids.get(), ids);
  EXPECT_THAT((*h)->peers, ::testing::ElementsAre(5, 77));

  // Lists already filled are not decoded again: a block whose cids section is broken still
  // answers with the given header.
  Bytes broken =
      EncodedBlock{b.numbers, b.header, b.meta, hex_bytes("05"), b.keys, {}, {}, {}, {}}.encode();
  EXPECT_THAT(decode_cids(broken, nullptr),
              IsErr(QuomError::Unknown{"Hit the end of buffer, expected more data"}));
  auto again = decode_cids(broken, *h);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->get(), h->get());

  // A root row naming a key the table does not have.
  Bytes no_keys = EncodedBlock{b.numbers, b.header, b.meta, b.cids, {}, {}, {}, {}, {}}.encode();
  EXPECT_THAT(decode_cids(no_keys, nullptr), IsErr(kCorrupt));
}

TEST(ChangesBlockBytes, DecodesTheHeaderOnceAndRetriesAfterFailure) {
  TestBlock b = make_block(5, {summary(0, 3, 0)});
  ChangesBlockBytes block(std::make_shared<const Bytes>(b.bytes));
  EXPECT_EQ(block.header(), nullptr);
  ASSERT_THAT(block.ensure_header(), IsOk());
  auto first = block.header();
  ASSERT_THAT(block.ensure_header(), IsOk());
  EXPECT_EQ(block.header(), first);

  ChangesBlockBytes bad(std::make_shared<const Bytes>(hex_bytes("00")));
  EXPECT_THAT(bad.ensure_header(),
              IsErr(decode_error("Decode block error Hit the end of buffer, expected more data")));
  EXPECT_EQ(bad.header(), nullptr);
}

TEST(ChangeMeta, ColumnFaultsAreCorruption) {
  EXPECT_THAT(decode_changes_meta(hex_bytes("01 00 00"), 1), IsErr(kCorrupt));
  EXPECT_THAT(decode_changes_meta(hex_bytes("01 00 00 01 00"), 2), IsErr(kCorrupt));
  // A count the bytes cannot hold is refused before any column is expanded.
  EXPECT_THAT(decode_changes_meta(hex_bytes("01 00 00 80 a8 d6 b9 07 00"), 1'000'000'000),
              IsErr(kCorrupt));
}

// Received bytes never stop the process: every reader answers each cut or flipped block.
TEST(BlockReaders, SurviveTruncationAndBitFlips) {
  std::vector<BlockChangeSummary> changes;
  Counter c = 10;
  for (int i = 0; i < 6; ++i) {
    BlockChangeSummary s = summary(c, i + 1, static_cast<Lamport>(3 * c));
    s.deps.push(ID{static_cast<PeerID>(100 + i % 3), i * 7});
    if (i > 0) s.deps.push(ID{1, c - 1});
    s.timestamp = 1000 + i * 13;
    if (i % 2) s.message = "message " + std::to_string(i);
    changes.push_back(std::move(s));
    c += i + 1;
  }
  TestBlock b = make_block(1, changes,
                           {ContainerID::new_root("r", ContainerType::Text),
                            ContainerID::new_normal(ID{100, 2}, ContainerType::List)});
  ASSERT_THAT(decode_cids(b.bytes, nullptr), IsOk());

  std::mt19937 rng(20261216);
  auto exercise = [](const Bytes& bytes) {
    (void)decode_block_range(bytes);
    (void)decode_header(bytes);
    (void)decode_cids(bytes, nullptr);
    if (auto doc = EncodedBlock::decode(bytes); doc.ok()) {
      (void)decode_changes_meta(doc->change_meta, doc->numbers.n_changes);
    }
  };
  for (size_t len = 0; len < b.bytes.size(); ++len) {
    exercise(Bytes(b.bytes.begin(), b.bytes.begin() + static_cast<ptrdiff_t>(len)));
  }
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = b.bytes;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      size_t at = rng() % bytes.size();
      if (rng() % 3 == 0) {
        bytes[at] = static_cast<uint8_t>(rng());
      } else {
        bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    exercise(bytes);
  }
}

}  // namespace block_header_test_local
}  // namespace
}  // namespace quom
