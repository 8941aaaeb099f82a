// Value registers, the container list and the position table of a change block.
#include <random>

#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/container_arena.h"
#include "quom-internal/encoding/position_arena.h"

namespace quom {
namespace {
namespace arena_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

TEST(ValueRegister, RegistersEachValueOnceInFirstUseOrder) {
  ValueRegister<PeerID> peers;
  EXPECT_EQ(peers.register_value(42), 0u);
  EXPECT_EQ(peers.register_value(7), 1u);
  EXPECT_EQ(peers.register_value(42), 0u);
  EXPECT_EQ(peers.values(), (std::vector<PeerID>{42, 7}));

  ValueRegister<InternalString> keys;
  EXPECT_EQ(keys.register_value("a long key name"), 0u);
  EXPECT_EQ(keys.register_value(InternalString(std::string("a long key name"))), 0u);
  EXPECT_EQ(keys.size(), 1u);
}

TEST(ContainerArena, RowsOfRootAndNormalContainers) {
  const PeerID p = 0xABCD;
  ValueRegister<PeerID> peers;
  ValueRegister<InternalString> keys;
  keys.register_value("first");
  const std::vector<ContainerID> ids = {
      ContainerID::new_root("doc", ContainerType::Map),
      ContainerID::new_normal(ID{p, 5}, ContainerType::Text),
      ContainerID::new_normal(ID{1, -1}, ContainerType::Unknown(9)),
  };
  ContainerArena arena = ContainerArena::from_containers(ids, peers, keys);
  EXPECT_EQ(arena.containers,
            (std::vector<EncodedContainer>{{true, 0, 0, 1}, {false, 2, 0, 5}, {false, 9, 1, -1}}));
  Bytes bytes = arena.encode();
  EXPECT_EQ(to_hex(bytes), hex("03  04 01 00 00 02  04 00 02 00 0a  04 00 09 01 01"));

  auto back = ContainerArena::decode(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->containers, arena.containers);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(back->containers[i].as_container_id(peers.values(), keys.values()),
                IsOkAndHolds(ids[i]));
  }
}

TEST(ContainerArena, EmptyListIsOneByte) {
  ValueRegister<PeerID> peers;
  ValueRegister<InternalString> keys;
  EXPECT_EQ(to_hex(ContainerArena::from_containers({}, peers, keys).encode()), "00");
  auto back = ContainerArena::decode(hex_bytes("00 ff"));
  ASSERT_THAT(back, IsOk());
  EXPECT_TRUE(back->containers.empty());
}

TEST(ContainerArena, DecodeFaults) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    DecodeFailure failure;
  };
  const Case kCases[] = {
      {"no bytes", "", DecodeFailure::kUnexpectedEnd},
      {"row cut short", "01 04 00 02 00", DecodeFailure::kUnexpectedEnd},
      {"field count 3", "01 03 00 02 00 0a", DecodeFailure::kShape},
      {"is_root byte 2", "01 04 02 02 00 0a", DecodeFailure::kBadBool},
      {"counter varint too long", "01 04 00 02 00 ffffffff1f", DecodeFailure::kBadVarint},
      // A count of four billion rows reserves nothing before the first row fails.
      {"forged row count", "80808080 10 04 00 02 00 0a", DecodeFailure::kUnexpectedEnd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ContainerArena::decode(hex_bytes(c.hex)),
                IsErr(QuomError(QuomError::Unknown{std::string(decode_failure_text(c.failure))})));
  }
  // More than four fields: the first four are the row.
  auto wide = ContainerArena::decode(hex_bytes("01 05 00 02 00 0a"));
  ASSERT_THAT(wide, IsOk());
  EXPECT_EQ(wide->containers, (std::vector<EncodedContainer>{{false, 2, 0, 5}}));
}

TEST(ContainerArena, RowsNamingMissingTableEntriesAreCorruption) {
  const std::vector<PeerID> peers = {3};
  const std::vector<InternalString> keys = {"k"};
  const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};
  struct Case {
    std::string_view name;
    EncodedContainer row;
  };
  const Case kCases[] = {
      {"key index -1 is not a large index", {true, 0, 0, -1}},
      {"key index equal to the number of keys", {true, 0, 0, 1}},
      {"peer index equal to the number of peers", {false, 0, 1, 0}},
      // Kind codes a container index cannot hold: they would read back as other containers.
      {"normal container of kind code 16", {false, 16, 0, 96}},
      {"normal container of kind code 0xd9", {false, 0xd9, 0, 96}},
      {"root of kind code 0x80", {true, 0x80, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.row.as_container_id(peers, keys), IsErr(kCorrupt));
  }
  EXPECT_THAT((EncodedContainer{true, 2, 0, 0}.as_container_id(peers, keys)),
              IsOkAndHolds(ContainerID::new_root("k", ContainerType::Text)));
  // Unknown kinds below 16 stay readable.
  EXPECT_THAT((EncodedContainer{false, 15, 0, 96}.as_container_id(peers, keys)),
              IsOkAndHolds(ContainerID::new_normal(ID{3, 96}, ContainerType::Unknown(15))));
}

std::vector<std::string> rebuilt_hex(BytesView bytes) {
  auto rows = PositionArena::decode(bytes);
  EXPECT_THAT(rows, IsOk());
  if (!rows.ok()) return {};
  auto positions = PositionArena::try_parse_to_positions(*rows);
  EXPECT_THAT(positions, IsOk());
  std::vector<std::string> out;
  if (positions.ok()) {
    for (const Bytes& p : *positions) out.push_back(to_hex(p));
  }
  return out;
}

TEST(PositionArena, SortedPositionsShareTheirPrefixes) {
  const Bytes a = hex_bytes("80"), b = hex_bytes("7f80"), c = hex_bytes("80");
  const Bytes p1 = hex_bytes("80"), p2 = hex_bytes("807f80"), p3 = hex_bytes("8080");
  const std::vector<BytesView> positions = {p1, p2, p3};
  Bytes bytes = PositionArena::encode(positions);
  // Prefix lengths 0, 1, 1; rests 80, 7F 80, 80.
  EXPECT_EQ(to_hex(bytes), hex("01 02 04 01000401 08 03 0180 027f80 0180"));
  auto rows = PositionArena::decode(bytes);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 3u);
  const uint64_t kPrefixes[] = {0, 1, 1};
  const Bytes* kRests[] = {&a, &b, &c};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*rows)[i].common_prefix_length, kPrefixes[i]);
    EXPECT_EQ(to_hex((*rows)[i].rest), to_hex(*kRests[i]));
  }
  EXPECT_EQ(rebuilt_hex(bytes), (std::vector<std::string>{"80", "807f80", "8080"}));
  EXPECT_TRUE(PositionArena::encode({}).empty());
}

TEST(PositionArena, RebuildFaults) {
  const Bytes x = hex_bytes("8081"), y = hex_bytes("7f");
  struct Case {
    std::string_view name;
    std::vector<PositionDelta> rows;
    std::string_view message;
  };
  const Case kCases[] = {
      {"first prefix nonzero", {{1, x}}, "first common prefix is nonzero"},
      {"prefix longer than the position before", {{0, x}, {3, y}}, "common prefix out of range"},
      {"prefix beyond a shorter previous position",
       {{0, x}, {2, y}, {4, y}},
       "common prefix out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PositionArena::try_parse_to_positions(c.rows),
                IsErr(QuomError(QuomError::DecodeError{"Decode position arena failed: " +
                                                       std::string(c.message)})));
  }
  EXPECT_THAT(PositionArena::try_parse_to_positions({}), IsOkAndHolds(std::vector<Bytes>{}));
}

TEST(PositionArena, ColumnFaultsAreCompactFaults) {
  // The prefix column's second header is 0, past the one row the rest column holds.
  EXPECT_THAT(PositionArena::decode(hex_bytes("01 02 03 0200 00 03 01 0180")),
              IsErr(QuomError(QuomError::Unknown{"Invalid count"})));
  EXPECT_THAT(PositionArena::decode(hex_bytes("01 01 00")),
              IsErr(QuomError(
                  QuomError::Unknown{std::string(decode_failure_text(DecodeFailure::kShape))})));
}

TEST(PositionArena, ALongPrefixRepeatedByRunsIsRefusedNotCopied) {
  // A 50,000-byte first position, then 50,000 rows that repeat it whole: about 100 KB of input
  // that rebuilt whole would take 2.5 GB.
  constexpr uint64_t kLen = 50000;
  ByteWriter prefixes;  // a literal run of one 0, then a repeat run of kLen values kLen
  prefixes.varint_i64(-1);
  prefixes.varint_u64(0);
  prefixes.varint_i64(int64_t{kLen});
  prefixes.varint_u64(kLen);
  ByteWriter rests;
  rests.len(kLen + 1);
  rests.byte_string(Bytes(kLen, 0x80));
  for (uint64_t i = 0; i < kLen; ++i) rests.byte_string(Bytes{});
  ByteWriter record;
  record.len(1);
  record.len(2);
  record.byte_string(prefixes.bytes());
  record.byte_string(rests.bytes());
  auto rows = PositionArena::decode(record.bytes());
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), kLen + 1);
  EXPECT_THAT(PositionArena::try_parse_to_positions(*rows),
              IsErr(QuomError(QuomError::DecodeError{
                  "Decode position arena failed: positions too long for the table's size"})));
}

TEST(PositionArena, RandomSortedTablesRoundTrip) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<Bytes> table;
    for (size_t n = rng() % 60; n > 0; --n) {
      Bytes p(1 + rng() % 6);
      for (auto& byte : p) byte = static_cast<uint8_t>(0x7e + rng() % 4);
      table.push_back(std::move(p));
    }
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end()), table.end());
    std::vector<BytesView> views(table.begin(), table.end());
    Bytes bytes = PositionArena::encode(views);
    if (table.empty()) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    auto rows = PositionArena::decode(bytes);
    ASSERT_THAT(rows, IsOk());
    EXPECT_THAT(PositionArena::try_parse_to_positions(*rows), IsOkAndHolds(table));
  }
}

}  // namespace arena_test_local
}  // namespace
}  // namespace quom
