#include "quom-kv-store/sstable.h"

#include <gtest/gtest.h>

#include <vector>

#include <thread>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-kv-store/sstable_builder.h"
#include "quom-kv-store/sstable_iter.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace sstable_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using testing::b;
using testing::build_table;
using testing::index_entry;
using testing::IndexEntryAt;
using testing::Model;
using testing::quom_xxh32;
using testing::str;

const QuomError kInvalidBytes = QuomError::DecodeError{"Invalid bytes"};
const QuomError kMismatch = QuomError::DecodeChecksumMismatchError{};

Result<SsTable, QuomError> import(const Bytes& bytes, bool check = true) {
  return SsTable::import_all_with(SharedBytes(bytes), check);
}

Model numbered(int n, size_t value_size = 20) {
  Model m;
  for (int i = 0; i < n; ++i) {
    std::string key = "key" + std::to_string(100000 + i);
    m[key] = std::string(value_size, static_cast<char>('a' + i % 26));
  }
  return m;
}

std::string scan_keys(const SsTable& table, const Bound& start, const Bound& end) {
  SsTableIter it = SsTableIter::new_scan(table, start, end);
  std::string out;
  while (auto e = it.next()) out += str(e->key) + ",";
  return out;
}

TEST(SsTable, EmptyBuilderGivesSeventeenBytes) {
  SsTable table = SsTableBuilder(4096, CompressionType::kLz4, false).build();
  EXPECT_EQ(to_hex(table.data()),
            "51554f4d00"
            "00000000"
            "19204503"
            "05000000");
  EXPECT_EQ(quom_xxh32({}), 0x03452019u);

  auto imported = import(table.data().to_bytes());
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ(imported->block_count(), 0u);
  EXPECT_TRUE(imported->first_key().empty());
  EXPECT_TRUE(imported->last_key().empty());
  EXPECT_FALSE(imported->get(as_bytes("a")));
  EXPECT_EQ(scan_keys(*imported, Bound::unbounded(), Bound::unbounded()), "");
}

TEST(SsTable, WritesTheTwoEntryTableByteForByte) {
  SsTable table = build_table({{"a", "1"}, {"ab", "2"}}, 4096, CompressionType::kNone);
  Bytes body = hex_bytes("31 00 0200 6162 32  0000 0100  0200");
  Bytes index_entries = hex_bytes("05000000 0100 61 00 0200 6162");
  ByteWriter expected;
  expected.raw(hex_bytes("51554f4d 00"));
  expected.raw(body);
  expected.u32_le(quom_xxh32(body));
  expected.u32_le(1);
  expected.raw(index_entries);
  expected.u32_le(quom_xxh32(index_entries));
  expected.u32_le(5 + 13 + 4);
  EXPECT_EQ(to_hex(table.data()), to_hex(expected.bytes()));
  EXPECT_EQ(str(table.first_key()), "a");
  EXPECT_EQ(str(table.last_key()), "ab");
}

TEST(SsTable, ImportChecksInOrder) {
  const Bytes good = build_table(numbered(300), 1024).data().to_bytes();
  ASSERT_THAT(import(good), IsOk());
  const size_t t = good.size();
  const size_t m = testing::get_u32_le(good, t - 4);
  const IndexEntryAt first = index_entry(good, 0);
  const IndexEntryAt second = index_entry(good, 1);

  struct Case {
    std::string_view name;
    std::function<void(Bytes&)> edit;
    QuomError expected;
  };
  auto resealed = [](std::function<void(Bytes&)> f) {
    return [f](Bytes& x) {
      f(x);
      testing::reseal_index(x);
    };
  };
  const Case kCases[] = {
      {"eight bytes, magic included", [](Bytes& x) { x.resize(8); },
       QuomError::DecodeError{"Invalid sstable bytes"}},
      {"magic", [](Bytes& x) { x[3] = 'X'; }, QuomError::DecodeError{"Invalid magic number"}},
      {"version 1", [](Bytes& x) { x[4] = 1; },
       QuomError::DecodeError{"Invalid schema version 1, current support max version is 0"}},
      {"index offset at the trailer", [&](Bytes& x) { testing::put_u32_le(x, t - 4, t - 4); },
       kInvalidBytes},
      {"index region under four bytes", [&](Bytes& x) { testing::put_u32_le(x, t - 4, t - 7); },
       kInvalidBytes},
      {"more than 10,000,000 blocks", [&](Bytes& x) { testing::put_u32_le(x, m, 10'000'001); },
       kInvalidBytes},
      {"more blocks than the index can hold", [&](Bytes& x) { testing::put_u32_le(x, m, 100000); },
       kInvalidBytes},
      {"compression 2", [&](Bytes& x) { x[first.flags] = 2; },
       QuomError::DecodeError{"Invalid compression type: 2"}},
      {"compression 2 on a large block", [&](Bytes& x) { x[second.flags] = 0x82; },
       QuomError::DecodeError{"Invalid compression type: 2"}},
      {"key length past the index", [&](Bytes& x) { x[first.first_key - 1] = 0x7F; },
       kInvalidBytes},
      {"index checksum", [&](Bytes& x) { x[t - 8] ^= 1; }, kMismatch},
      {"block before the header ends", resealed([&](Bytes& x) { x[first.first_key - 6] = 4; }),
       kInvalidBytes},
      {"block too short for its checksum",
       resealed([&](Bytes& x) { testing::put_u32_le(x, second.first_key - 6, 5 + 3); }),
       kInvalidBytes},
      {"block checksum", [&](Bytes& x) { x[10] ^= 0x10; }, kMismatch},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.edit(bytes);
    EXPECT_THAT(import(bytes), IsErr(c.expected));
  }

  // A flipped bit inside a block passes an import that skips block checksums.
  Bytes flipped = good;
  flipped[10] ^= 0x10;
  EXPECT_THAT(import(flipped, /*check=*/false), IsOk());
}

TEST(SsTable, AnyFlippedBitInAKeyOfTheIndexIsAChecksumMismatch) {
  const Bytes good = build_table(numbered(200), 512).data().to_bytes();
  size_t blocks = testing::get_u32_le(good, testing::get_u32_le(good, good.size() - 4));
  ASSERT_GT(blocks, 3u);
  for (size_t i = 0; i < blocks; ++i) {
    IndexEntryAt e = index_entry(good, i);
    std::vector<std::pair<size_t, size_t>> keys = {{e.first_key, e.first_key_len}};
    if (e.last_key != 0) keys.emplace_back(e.last_key, e.last_key_len);
    for (auto [at, len] : keys) {
      for (size_t byte = at; byte < at + len; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
          Bytes bytes = good;
          bytes[byte] ^= static_cast<uint8_t>(1 << bit);
          ASSERT_THAT(import(bytes), IsErr(kMismatch)) << "byte " << byte << " bit " << bit;
        }
      }
    }
  }
}

TEST(SsTable, NoFlippedBitCrashesAReaderOrPassesAVerifyingImport) {
  Model model = numbered(40, 30);
  model["big"] = std::string(5000, 'q');
  const Bytes good = build_table(model, 256).data().to_bytes();
  for (size_t byte = 0; byte < good.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bytes = good;
      bytes[byte] ^= static_cast<uint8_t>(1 << bit);
      ASSERT_FALSE(import(bytes).ok()) << "byte " << byte << " bit " << bit;
      auto unchecked = import(bytes, /*check=*/false);
      if (!unchecked.ok()) continue;
      // Whatever the blocks hold now, reading them never fails hard.
      std::string keys = scan_keys(*unchecked, Bound::unbounded(), Bound::unbounded());
      SsTableIter back = SsTableIter::new_scan(*unchecked, Bound::unbounded(), Bound::unbounded());
      while (back.next_back()) {
      }
      for (const auto& [k, v] : model) (void)unchecked->get(as_bytes(k));
    }
  }
}

TEST(SsTable, ValidChecksumOverMalformedContentReadsAsAbsentAndIsRecorded) {
  Model model = numbered(100);
  Bytes bytes = build_table(model, 1024, CompressionType::kNone).data().to_bytes();
  IndexEntryAt second = index_entry(bytes, 1);
  size_t block0_end = testing::get_u32_le(bytes, second.first_key - 6);
  // Block 0's entry count becomes 0; its checksum is made to match.
  bytes[block0_end - 6] = 0;
  bytes[block0_end - 5] = 0;
  testing::put_u32_le(bytes, block0_end - 4,
                      quom_xxh32(BytesView(bytes).subspan(5, block0_end - 4 - 5)));

  auto table = import(bytes);
  ASSERT_THAT(table, IsOk());
  EXPECT_FALSE(table->failure_log()->first());
  EXPECT_FALSE(table->get(as_bytes("key100000")));
  EXPECT_TRUE(table->get(as_bytes("key100099")));
  EXPECT_EQ(table->failure_log()->first(),
            QuomError(QuomError::DecodeError{
                "cannot decode sorted table block 0: Decode error: (Invalid bytes)"}));

  // Scans skip the block from either end.
  std::string keys = scan_keys(*table, Bound::unbounded(), Bound::unbounded());
  EXPECT_EQ(keys.find("key100000,"), std::string::npos);
  EXPECT_NE(keys.find("key100099,"), std::string::npos);
  SsTableIter back = SsTableIter::new_scan(*table, Bound::unbounded(), Bound::unbounded());
  size_t from_back = 0;
  while (back.next_back()) ++from_back;
  EXPECT_EQ(std::count(keys.begin(), keys.end(), ','), static_cast<ptrdiff_t>(from_back));
  EXPECT_LT(from_back, model.size());
  EXPECT_EQ(table->failure_log()->count(), 3u);
}

TEST(SsTable, LargeValueGetsItsOwnBlockWithA4MiBFrame) {
  std::string big(300 << 10, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 % 23));
  SsTable table = build_table({{"a", "1"}, {"big", big}, {"c", "3"}});
  ASSERT_EQ(table.block_count(), 3u);
  const BlockMeta& meta = table.meta()[1];
  EXPECT_TRUE(meta.is_large);
  EXPECT_EQ(meta.compression_type, CompressionType::kLz4);
  EXPECT_FALSE(meta.last_key);
  EXPECT_EQ(to_hex(table.data().view().subspan(meta.offset, 7)), "04224d18607073");
  EXPECT_EQ(table.data()[index_entry(table.data(), 1).flags], 0x81);
  EXPECT_FALSE(table.meta()[0].is_large);
  EXPECT_FALSE(table.meta()[2].is_large);

  auto imported = import(table.data().to_bytes());
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ(str(*imported->get(as_bytes("big"))), big);
  EXPECT_EQ(scan_keys(*imported, Bound::unbounded(), Bound::unbounded()), "a,big,c,");
}

TEST(SsTable, AFrameLongerThanTheBodyIsStoredAsNone) {
  SsTable table = build_table({{"k", "v"}});
  ASSERT_EQ(table.block_count(), 1u);
  EXPECT_EQ(table.meta()[0].compression_type, CompressionType::kNone);
  EXPECT_EQ(table.data()[index_entry(table.data(), 0).flags], 0x00);
}

TEST(SsTable, GetAnswersOnlyStoredKeys) {
  SsTableBuilder builder(64, CompressionType::kLz4, /*should_encode_none=*/true);
  for (std::string_view k : {"b", "d", "f", "h", "j", "l", "n", "p"}) {
    builder.add(as_bytes(k), as_bytes(k == "f" ? "" : "value-of-some-length"));
  }
  auto table = import(std::move(builder).build().data().to_bytes());
  ASSERT_THAT(table, IsOk());
  ASSERT_GT(table->block_count(), 2u);

  EXPECT_FALSE(table->get(as_bytes("a")));
  EXPECT_FALSE(table->get(as_bytes("q")));
  EXPECT_FALSE(table->contains_key(as_bytes("q")));
  EXPECT_TRUE(table->debug_text().ends_with("block_cache: 0 bytes cached }"));  // nothing read

  EXPECT_FALSE(table->get(as_bytes("c")));
  EXPECT_FALSE(table->get(as_bytes("bb")));
  EXPECT_EQ(str(*table->get(as_bytes("d"))), "value-of-some-length");
  EXPECT_EQ(str(*table->get(as_bytes("p"))), "value-of-some-length");
  ASSERT_TRUE(table->get(as_bytes("f")));
  EXPECT_TRUE(table->get(as_bytes("f"))->empty());
  EXPECT_TRUE(table->contains_key(as_bytes("f")));
}

TEST(SsTable, ScansHonourTheirBounds) {
  Model model;
  for (char c = 'b'; c <= 'x'; c += 2) model[std::string(1, c)] = std::string(30, c);
  SsTable table = build_table(model, 128);
  ASSERT_GT(table.block_count(), 3u);
  SsTable single = build_table({{"m", std::string(10000, 'm')}});
  ASSERT_TRUE(single.meta()[0].is_large);

  struct Case {
    std::string_view name;
    const SsTable* table;
    Bound start;
    Bound end;
    std::string_view keys;
  };
  const Case kCases[] = {
      {"excluded start on a key", &table, Bound::excluded(b("d")), Bound::included(b("j")),
       "f,h,j,"},
      {"excluded end on a key", &table, Bound::included(b("d")), Bound::excluded(b("j")), "d,f,h,"},
      {"both excluded between keys", &table, Bound::excluded(b("c")), Bound::excluded(b("i")),
       "d,f,h,"},
      {"within one block", &table, Bound::included(b("c")), Bound::included(b("e")), "d,"},
      {"range holding no key", &table, Bound::included(b("e1")), Bound::included(b("e9")), ""},
      {"below every key", &table, Bound::unbounded(), Bound::excluded(b("b")), ""},
      {"above every key", &table, Bound::excluded(b("x")), Bound::unbounded(), ""},
      {"from a key to the end", &table, Bound::included(b("t")), Bound::unbounded(), "t,v,x,"},
      {"large alone, unbounded", &single, Bound::unbounded(), Bound::unbounded(), "m,"},
      {"large alone, around it", &single, Bound::included(b("a")), Bound::included(b("z")), "m,"},
      {"large alone, below it", &single, Bound::unbounded(), Bound::excluded(b("m")), ""},
      {"large alone, above it", &single, Bound::excluded(b("m")), Bound::unbounded(), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_keys(*c.table, c.start, c.end), c.keys);
    SsTableIter back = SsTableIter::new_scan(*c.table, c.start, c.end);
    std::string reversed;
    while (auto e = back.next_back()) reversed = str(e->key) + "," + reversed;
    EXPECT_EQ(reversed, c.keys);
  }
}

TEST(SsTable, BlocksAreDecodedOnceAndAgainInAClone) {
  SsTable table = build_table(numbered(500), 1024);
  ASSERT_GT(table.block_count(), 4u);
  auto first = table.read_block_cached(2);
  EXPECT_EQ(table.read_block_cached(2), first);
  SsTable copy = table.clone();
  EXPECT_NE(copy.read_block_cached(2), first);
  EXPECT_EQ(copy.data().data(), table.data().data());  // the bytes are shared

  // Concurrent readers of a missing block share one decode.
  SsTable fresh = table.clone();
  std::vector<std::shared_ptr<const Block>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = fresh.read_block_cached(3); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(BlockCache, ShardsAndWeightFollowTheLimits) {
  struct Case {
    unsigned processors;
    size_t shards;
  };
  for (Case c : {Case{1, 4}, Case{2, 8}, Case{3, 16}, Case{8, 32}, Case{64, 32}}) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(BlockCache(c.processors).shard_count(), c.shards);
  }

  // 10 MiB of blocks read through a 4 MiB cache.
  Model model;
  for (int i = 0; i < 2600; ++i) model["k" + std::to_string(10000 + i)] = std::string(4000, 'x');
  SsTable table = build_table(model, 4096);
  BlockCache cache(2);
  for (size_t i = 0; i < table.block_count(); ++i) {
    ASSERT_TRUE(cache
                    .get_or_load(i,
                                 [&]() -> Result<std::shared_ptr<const Block>, QuomError> {
                                   return table.read_block_cached(i);
                                 })
                    .ok());
  }
  EXPECT_LE(cache.weight(), BlockCache::kWeightCapacity);
  EXPECT_GT(cache.weight(), BlockCache::kWeightCapacity / 2);
}

TEST(SsTableBuilder, WholeBlocksAreCopiedByteForByte) {
  const SsTable original = build_table(numbered(2000, 40), 4096);
  auto imported = import(original.data().to_bytes());
  ASSERT_THAT(imported, IsOk());
  SsTableBuilder builder(4096, CompressionType::kLz4, false);
  for (size_t i = 0; i < imported->block_count(); ++i) {
    builder.add_new_block(imported->read_block_cached(i));
  }
  EXPECT_EQ(to_hex(std::move(builder).build().data()), to_hex(original.data()));
}

TEST(SsTableBuilder, AppendedBlocksLoseTheirEmptyValues) {
  SsTableBuilder with_marks(4096, CompressionType::kNone, /*should_encode_none=*/true);
  for (int i = 0; i < 300; ++i) {
    std::string key = "key" + std::to_string(1000 + i);
    with_marks.add(as_bytes(key), as_bytes(i % 10 == 0 ? "" : "some value here"));
  }
  SsTable marked = std::move(with_marks).build();
  SsTableBuilder builder(4096, CompressionType::kNone, /*should_encode_none=*/false);
  for (size_t i = 0; i < marked.block_count(); ++i)
    builder.add_new_block(marked.read_block_cached(i));
  SsTable clean = std::move(builder).build();
  std::string keys = scan_keys(clean, Bound::unbounded(), Bound::unbounded());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), ','), 270);
  EXPECT_EQ(keys.find("key1000,"), std::string::npos);
  EXPECT_FALSE(clean.get(as_bytes("key1010")));
}

TEST(SsTableBuilder, TakesTheLongestKeyAndDropsEmptyValues) {
  SsTableBuilder builder(4096, CompressionType::kNone, false);
  builder.add(as_bytes("k"), {});
  EXPECT_TRUE(builder.is_empty());
  builder.add(Bytes(65535, 'k'), as_bytes("v"));
  auto table = import(std::move(builder).build().data().to_bytes());
  ASSERT_THAT(table, IsOk());
  EXPECT_EQ(str(*table->get(Bytes(65535, 'k'))), "v");
}

// Its callers only hand it what a table can hold, in order: anything else would write a table
// that no reader can use, so it stops rather than write one.
TEST(SsTableBuilderDeathTest, StopsOnKeysNoTableCanHoldOrOutOfOrder) {
  auto add_all = [](std::vector<Bytes> keys) {
    SsTableBuilder builder(64, CompressionType::kNone, false);
    for (const Bytes& k : keys) builder.add(k, as_bytes("v"));
  };
  EXPECT_DEATH(add_all({Bytes{}}), "check failed");
  EXPECT_DEATH(add_all({Bytes(65536, 'k')}), "check failed");
  EXPECT_DEATH(add_all({Bytes{'b'}, Bytes{'a'}}), "check failed");
  EXPECT_DEATH(add_all({Bytes{'b'}, Bytes{'b'}}), "check failed");
}

}  // namespace sstable_test_local
}  // namespace
}  // namespace quom::kv
