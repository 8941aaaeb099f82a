#include "quom-kv-store/block.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-kv-store/block_iter.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace block_test_local {

using ::quom::testing::IsErr;
using testing::b;
using testing::str;

Bytes body_of(const Block& block) {
  Bytes out;
  block.encode(out, CompressionType::kNone);
  return Bytes(out.begin(), out.end() - 4);
}

// A stored block: the body, then its checksum.
SharedBytes stored(BytesView body) {
  ByteWriter w;
  w.raw(body);
  w.u32_le(testing::quom_xxh32(body));
  return SharedBytes(w.take());
}

std::vector<std::pair<std::string, std::string>> entries_of(std::shared_ptr<const Block> block) {
  std::vector<std::pair<std::string, std::string>> out;
  BlockIter it(std::move(block));
  while (auto e = it.next()) out.emplace_back(str(e->key), str(e->value));
  return out;
}

TEST(Block, EntriesShareAPrefixOnlyWhereTheyDifferFromTheFirstKey) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string_view body_hex;
  };
  const Case kCases[] = {
      // "ab" agrees with "a" over all of "a": shared 0, the whole key as suffix.
      {"a then ab", {{"a", "1"}, {"ab", "2"}}, "31 00 0200 6162 32  0000 0100  0200"},
      {"abc then abd", {{"abc", "1"}, {"abd", "2"}}, "31 02 0100 64 32  0000 0100  0200"},
      {"empty first value", {{"k", ""}, {"l", "v"}}, "00 0100 6c 76  0000 0000  0200"},
      {"one entry", {{"key", "value"}}, "76616c7565  0000  0100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BlockBuilder builder(4096);
    for (const auto& [k, v] : c.entries) ASSERT_TRUE(builder.add(as_bytes(k), as_bytes(v)));
    Block block = std::move(builder).build();
    EXPECT_EQ(to_hex(body_of(block)), to_hex(hex_bytes(c.body_hex)));
    EXPECT_EQ(str(block.last_key()), c.entries.back().first);

    auto decoded = Block::decode(stored(body_of(block)), false, CompressionType::kNone,
                                 as_bytes(c.entries.front().first));
    ASSERT_TRUE(decoded.ok()) << to_string(decoded.error());
    EXPECT_EQ(entries_of(std::make_shared<Block>(std::move(*decoded))), c.entries);
  }
}

TEST(Block, SharedPrefixStopsAt255) {
  std::string first(300, 'x');
  std::string second = first + "y";
  BlockBuilder builder(4096);
  ASSERT_TRUE(builder.add(as_bytes(first), as_bytes("1")));
  ASSERT_TRUE(builder.add(as_bytes(second), as_bytes("2")));
  Bytes body = body_of(std::move(builder).build());
  EXPECT_EQ(body[1], 255);                           // shared length
  EXPECT_EQ(body[2] | body[3] << 8, 300 + 1 - 255);  // suffix length
}

TEST(Block, ValuesBeyondTheBlockSizeMakeALargeBlock) {
  struct Case {
    std::string_view name;
    size_t block_size;
    size_t value_size;
    bool large;
  };
  const Case kCases[] = {
      {"exactly the block size", 4096, 4096, false},
      {"one byte more", 4096, 4097, true},
      {"the most a data region holds", 100'000, 65'535, false},
      {"past a data region, under the block size", 100'000, 65'536, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BlockBuilder builder(c.block_size);
    ASSERT_TRUE(builder.add(as_bytes("k"), Bytes(c.value_size, 'v')));
    EXPECT_EQ(builder.is_large(), c.large);
    EXPECT_FALSE(builder.add(as_bytes("l"), as_bytes("")));  // a full or large block takes no more
  }
}

TEST(Block, AddRefusesWhatDoesNotFit) {
  BlockBuilder builder(40);
  EXPECT_FALSE(builder.add({}, as_bytes("v")));
  EXPECT_TRUE(builder.is_empty());
  ASSERT_TRUE(builder.add(as_bytes("a"), Bytes(20, 'v')));
  // data 20 + suffix 1 + value 5 + 3, + 2 x 1 entry + 6 = 37 <= 40.
  EXPECT_TRUE(builder.add(as_bytes("b"), Bytes(5, 'v')));
  // data 29 + 1 + 1 + 3 + 2 x 2 + 6 = 44 > 40.
  EXPECT_FALSE(builder.add(as_bytes("c"), Bytes(1, 'v')));
  EXPECT_EQ(builder.entry_count(), 2u);
}

TEST(Block, DecodeRefusesMalformedBodies) {
  struct Case {
    std::string_view name;
    std::string_view body_hex;
  };
  const Case kCases[] = {
      {"one byte", "00"},
      {"no entries", "0000"},
      {"count larger than the body", "00 0000 0300"},
      {"first offset not 0", "3132 0100 0100"},
      {"second offset past the data", "31 0000 0500 0200"},
      {"entry shorter than its header", "31 0001 0000 0100 0200"},
      {"suffix past the entry", "31 00 0900 61 0000 0100 0200"},
      {"shared longer than the first key", "31 05 0100 61 32 0000 0100 0200"},
      {"key not after the first", "31 00 0100 61 32 0000 0100 0200"},
      {"keys out of order", "31 00 0100 63 00 0100 62 0000 0100 0500 0300"},
      {"empty rebuilt key", "31 00 0000 0000 0100 0200"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(
        Block::decode(stored(hex_bytes(c.body_hex)), false, CompressionType::kNone, as_bytes("a")),
        IsErr(QuomError(QuomError::DecodeError{"Invalid bytes"})));
  }
  EXPECT_THAT(Block::decode(stored(hex_bytes("31 0000 0100")), false, CompressionType::kNone, {}),
              IsErr(QuomError(QuomError::DecodeError{"Invalid bytes"})));
}

TEST(Block, NormalBodiesAreCappedLargeOnesByTheirStoredLength) {
  Bytes value(200'000, 'z');
  Bytes frame;
  compress(frame, value, CompressionType::kLz4);
  ASSERT_LT(frame.size(), 2000u);

  EXPECT_THAT(
      Block::decode(stored(frame), /*is_large=*/false, CompressionType::kLz4, as_bytes("k")),
      IsErr(QuomError(QuomError::DecodeError{"LZ4 data decodes to more than 196607 bytes"})));
  auto large =
      Block::decode(stored(frame), /*is_large=*/true, CompressionType::kLz4, as_bytes("k"));
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large->large()->value.to_bytes(), value);

  // The cap of a large body is what LZ4 can give at its best ratio: a value of one repeated byte
  // still decodes.
  Bytes flat(8 << 20, 'z');
  Bytes flat_frame;
  compress(flat_frame, flat, CompressionType::kLz4);
  ASSERT_GT(flat.size() / flat_frame.size(), 200u);
  auto flat_large =
      Block::decode(stored(flat_frame), /*is_large=*/true, CompressionType::kLz4, as_bytes("k"));
  ASSERT_TRUE(flat_large.ok());
  EXPECT_EQ(flat_large->large()->value.size(), flat.size());
}

TEST(Block, EncodeKeepsStoredBytesOrFallsBackToNone) {
  BlockBuilder builder(4096);
  for (int i = 0; i < 50; ++i) {
    std::string key = "key" + std::to_string(100 + i);
    ASSERT_TRUE(builder.add(as_bytes(key), as_bytes("value value value")));
  }
  Block built = std::move(builder).build();
  Bytes lz4_stored;
  ASSERT_EQ(built.encode(lz4_stored, CompressionType::kLz4), CompressionType::kLz4);
  ASSERT_LT(lz4_stored.size(), body_of(built).size());

  auto decoded =
      Block::decode(SharedBytes(lz4_stored), false, CompressionType::kLz4, as_bytes("key100"));
  ASSERT_TRUE(decoded.ok());
  Bytes again;
  EXPECT_EQ(decoded->encode(again, CompressionType::kLz4), CompressionType::kLz4);
  EXPECT_EQ(again, lz4_stored);
  Bytes plain;
  EXPECT_EQ(decoded->encode(plain, CompressionType::kNone), CompressionType::kNone);
  EXPECT_EQ(Bytes(plain.begin(), plain.end() - 4), body_of(built));

  // A body that LZ4 would lengthen is stored as is.
  BlockBuilder tiny(4096);
  ASSERT_TRUE(tiny.add(as_bytes("k"), as_bytes("v")));
  Block small = std::move(tiny).build();
  Bytes out;
  EXPECT_EQ(small.encode(out, CompressionType::kLz4), CompressionType::kNone);
  EXPECT_EQ(to_hex(out), to_hex(stored(hex_bytes("76 0000 0100"))));
}

TEST(BlockIter, SeeksAndMeetsFromBothEnds) {
  BlockBuilder builder(4096);
  for (std::string_view k : {"b", "d", "f", "h"})
    ASSERT_TRUE(builder.add(as_bytes(k), as_bytes(k)));
  auto block = std::make_shared<const Block>(std::move(builder).build());
  struct Case {
    std::string_view name;
    std::string_view seek;  // front at the first key >= seek ("" for the first entry)
    std::string_view back;  // back at the last key <= back ("" for the last entry)
    std::string_view expected;
  };
  const Case kCases[] = {
      {"whole", "", "", "bdfh"},         {"seek between", "c", "", "dfh"},
      {"seek equal", "d", "", "dfh"},    {"back between", "", "g", "bdf"},
      {"both", "c", "f", "df"},          {"past the end", "i", "", ""},
      {"before the start", "", "a", ""}, {"crossed", "f", "d", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BlockIter it(block);
    if (!c.seek.empty()) it.seek_to_key(as_bytes(c.seek));
    if (!c.back.empty()) it.back_to_key(as_bytes(c.back));
    std::string front, back;
    bool from_front = true;
    while (true) {  // alternate ends; the ends must meet without crossing
      auto e = from_front ? it.next() : it.next_back();
      if (!e) break;
      (from_front ? front : back) += str(e->key);
      from_front = !from_front;
    }
    EXPECT_EQ(front + std::string(back.rbegin(), back.rend()), c.expected);
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.next_back());
  }
}

}  // namespace block_test_local
}  // namespace
}  // namespace quom::kv
