#include "quom-kv-store/mem_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing/result_matchers.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace mem_store_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using testing::b;
using testing::Model;
using testing::sb;
using testing::str;

std::string scan_text(const KvStore& store, const Bound& start = Bound::unbounded(),
                      const Bound& end = Bound::unbounded()) {
  auto it = store.scan(start, end);
  std::string out;
  while (auto e = it->next()) out += str(e->key) + "=" + str(e->value) + ",";
  return out;
}

std::string reverse_scan_keys(const KvStore& store) {
  auto it = store.scan(Bound::unbounded(), Bound::unbounded());
  std::string out;
  while (auto e = it->next_back()) out += str(e->key) + ",";
  return out;
}

SharedBytes table_of(const Model& m) {
  return testing::build_table(m).data();
}

// A store over one imported table of `n` numbered keys.
MemKvStore imported_store(int n, SharedBytes* bytes = nullptr) {
  Model m;
  for (int i = 0; i < n; ++i) m["key" + std::to_string(100000 + i)] = "value " + std::to_string(i);
  SharedBytes table = table_of(m);
  MemKvStore store;
  EXPECT_THAT(store.import_all(table), IsOk());
  if (bytes) *bytes = table;
  return store;
}

TEST(MemKvStore, RemoveLeavesADeletionMark) {
  MemKvStore store;
  EXPECT_TRUE(store.set(as_bytes("k"), sb("v")).ok());
  EXPECT_TRUE(store.set(as_bytes("j"), sb("w")).ok());
  auto removed = store.remove(as_bytes("k"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(str(*removed), "v");
  EXPECT_FALSE(store.get(as_bytes("k")));
  EXPECT_FALSE(store.contains_key(as_bytes("k")));
  EXPECT_EQ(store.len(), 1u);
  EXPECT_FALSE(store.remove(as_bytes("k")));
  EXPECT_EQ(store.size(), 1u + 1u + 1u);  // "k" with its mark, "j" -> "w"
  EXPECT_EQ(scan_text(store), "j=w,");

  // No table could hold these keys: the write fails and changes nothing.
  EXPECT_THAT(store.set({}, sb("x")), IsErr(QuomError(QuomError::ArgErr{"the key is empty"})));
  EXPECT_THAT(store.set(Bytes(65536, 'k'), sb("x")),
              IsErr(QuomError(QuomError::ArgErr{"the key is longer than 65535 bytes"})));
  EXPECT_THAT(store.set(Bytes(65535, 'k'), sb("x")), IsOk());
  EXPECT_TRUE(store.remove(Bytes(65535, 'k')));
  EXPECT_FALSE(store.remove(Bytes(65536, 'k')));
  EXPECT_EQ(store.len(), 1u);
  EXPECT_FALSE(store.contains_key({}));
  EXPECT_EQ(store.debug_text(), "MemKvStore { mem_table: {b\"j\": b\"w\", b\"k\": b\"\", " +
                                    debug_bytes(Bytes(65535, 'k')) +
                                    ": b\"\"}, ss_table: [], block_size: "
                                    "4096, compression_type: LZ4, should_encode_none: false }");
}

TEST(MemKvStore, CompareAndSwap) {
  struct Case {
    std::string_view name;
    std::optional<std::string> current;  // none: absent
    bool deleted;
    std::optional<std::string> expected;
    bool swaps;
  };
  const Case kCases[] = {
      {"absent, expecting none", std::nullopt, false, std::nullopt, true},
      {"deleted, expecting none", "old", true, std::nullopt, true},
      {"present, expecting it", "x", false, "x", true},
      {"present, expecting another", "x", false, "y", false},
      {"present, expecting none", "x", false, std::nullopt, false},
      {"absent, expecting a value", std::nullopt, false, "x", false},
      {"absent, expecting empty", std::nullopt, false, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemKvStore store;
    if (c.current) {
      EXPECT_TRUE(store.set(as_bytes("k"), sb(*c.current)).ok());
    }
    if (c.deleted) store.remove(as_bytes("k"));
    std::optional<BytesView> expected;
    if (c.expected) expected = as_bytes(*c.expected);
    EXPECT_THAT(store.compare_and_swap(as_bytes("k"), expected, sb("new")), IsOkAndHolds(c.swaps));
    std::string after = c.swaps ? "new" : (c.current && !c.deleted ? *c.current : "");
    auto got = store.get(as_bytes("k"));
    EXPECT_EQ(got ? str(*got) : "", after);
  }
  MemKvStore store;
  EXPECT_THAT(store.compare_and_swap({}, std::nullopt, sb("v")),
              IsErr(QuomError(QuomError::ArgErr{"the key is empty"})));
  EXPECT_THAT(store.compare_and_swap(Bytes(70000, 'k'), std::nullopt, sb("v")),
              IsErr(QuomError(QuomError::ArgErr{"the key is longer than 65535 bytes"})));
  EXPECT_TRUE(store.is_empty());
}

TEST(MemKvStore, NewerLayersWin) {
  MemKvStore store;
  ASSERT_THAT(store.import_all(table_of({{"a", "old"}, {"k", "first"}, {"z", "old"}})), IsOk());
  ASSERT_THAT(store.import_all(table_of({{"k", "second"}, {"m", "second"}})), IsOk());
  EXPECT_EQ(str(*store.get(as_bytes("k"))), "second");
  EXPECT_EQ(scan_text(store), "a=old,k=second,m=second,z=old,");
  EXPECT_EQ(reverse_scan_keys(store), "z,m,k,a,");

  EXPECT_TRUE(store.set(as_bytes("k"), sb("mem")).ok());
  store.remove(as_bytes("a"));
  EXPECT_EQ(str(*store.get(as_bytes("k"))), "mem");
  EXPECT_FALSE(store.get(as_bytes("a")));
  EXPECT_EQ(scan_text(store), "k=mem,m=second,z=old,");
  EXPECT_EQ(reverse_scan_keys(store), "z,m,k,");
  EXPECT_EQ(store.len(), 3u);

  SharedBytes exported = store.export_all();
  EXPECT_EQ(store.tables().size(), 1u);
  EXPECT_TRUE(store.mem_table().empty());
  EXPECT_EQ(scan_text(store), "k=mem,m=second,z=old,");
  MemKvStore fresh;
  ASSERT_THAT(fresh.import_all(exported), IsOk());
  EXPECT_EQ(scan_text(fresh), "k=mem,m=second,z=old,");
  EXPECT_FALSE(fresh.tables()[0].contains_key(as_bytes("a")));
}

TEST(MemKvStore, ScanBoundsAcrossLayers) {
  MemKvStore store;
  ASSERT_THAT(store.import_all(table_of({{"b", "1"}, {"d", "1"}, {"f", "1"}})), IsOk());
  ASSERT_THAT(store.import_all(table_of({{"c", "2"}, {"d", "2"}})), IsOk());
  EXPECT_TRUE(store.set(as_bytes("e"), sb("3")).ok());
  store.remove(as_bytes("f"));
  EXPECT_EQ(scan_text(store, Bound::excluded(b("c")), Bound::unbounded()), "d=2,e=3,");
  EXPECT_EQ(scan_text(store, Bound::included(b("c")), Bound::excluded(b("e"))), "c=2,d=2,");
  EXPECT_EQ(scan_text(store, Bound::excluded(b("d")), Bound::excluded(b("e"))), "");
  EXPECT_EQ(scan_text(store, Bound::included(b("a")), Bound::included(b("b"))), "b=1,");
}

TEST(MemKvStore, ExportOfNothingIsEmpty) {
  MemKvStore store;
  EXPECT_TRUE(store.export_all().empty());
  EXPECT_THAT(store.import_all({}), IsOk());
  EXPECT_TRUE(store.tables().empty());

  // Every key deleted: nothing to write, and the store keeps its layers and marks.
  ASSERT_THAT(store.import_all(table_of({{"a", "1"}, {"b", "2"}})), IsOk());
  store.remove(as_bytes("a"));
  store.remove(as_bytes("b"));
  EXPECT_TRUE(store.export_all().empty());
  EXPECT_EQ(store.tables().size(), 1u);
  EXPECT_EQ(store.mem_table().size(), 2u);
  EXPECT_TRUE(store.is_empty());
}

TEST(MemKvStore, ExportReusesTheSingleTable) {
  SharedBytes original;
  MemKvStore store = imported_store(3000, &original);

  // Nothing written: the very bytes.
  SharedBytes same = store.export_all();
  EXPECT_EQ(same.data(), original.data());

  // A key written with the value it has: every block comes out as it was.
  EXPECT_TRUE(store.set(as_bytes("key101234"), sb("value 1234")).ok());
  EXPECT_EQ(to_hex(store.export_all()), to_hex(original));

  // A key after every other: all old blocks are copied whole, byte for byte.
  MemKvStore appended = imported_store(3000);
  EXPECT_TRUE(appended.set(as_bytes("zzz"), sb("last")).ok());
  SharedBytes out = appended.export_all();
  size_t blocks_end = testing::get_u32_le(original, original.size() - 4);
  EXPECT_EQ(to_hex(out.view().first(blocks_end)), to_hex(original.view().first(blocks_end)));
  EXPECT_EQ(str(*appended.get(as_bytes("zzz"))), "last");
  EXPECT_EQ(appended.len(), 3001u);

  // An edit in the middle changes only what it touches.
  MemKvStore edited = imported_store(3000);
  EXPECT_TRUE(edited.set(as_bytes("key101500"), sb("changed")).ok());
  edited.remove(as_bytes("key102000"));
  EXPECT_TRUE(edited.set(as_bytes("key101500a"), sb("inserted")).ok());
  SharedBytes edited_bytes = edited.export_all();
  MemKvStore check;
  ASSERT_THAT(check.import_all(edited_bytes), IsOk());
  EXPECT_EQ(str(*check.get(as_bytes("key101500"))), "changed");
  EXPECT_EQ(str(*check.get(as_bytes("key101500a"))), "inserted");
  EXPECT_FALSE(check.get(as_bytes("key102000")));
  EXPECT_EQ(check.len(), 3000u);
  EXPECT_EQ(to_hex(edited_bytes.view().first(200)), to_hex(original.view().first(200)));
}

TEST(MemKvStore, ImportRefusalsLeaveTheStoreAsItWas) {
  MemKvStore store;
  EXPECT_TRUE(store.set(as_bytes("k"), sb("v")).ok());
  Bytes good = table_of({{"a", std::string(100, 'a')}}).to_bytes();
  Bytes flipped = good;
  flipped[8] ^= 1;
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::string_view message;
  };
  const Case kCases[] = {
      {"eight bytes", hex_bytes("51554f4d 00000000"), "Decode error: (Invalid sstable bytes)"},
      {"flipped block bit", flipped, "Decode error: Checksum mismatch. The data is corrupted."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(store.import_all(SharedBytes(c.bytes)), IsErr(std::string(c.message)));
    EXPECT_TRUE(store.tables().empty());
    EXPECT_EQ(scan_text(store), "k=v,");
  }
  EXPECT_THAT(store.import_all_unchecked(SharedBytes(flipped)), IsOk());
  EXPECT_EQ(store.tables().size(), 1u);
}

TEST(MemKvStore, CloneEvolvesOnItsOwn) {
  MemKvStore store = imported_store(100);
  EXPECT_TRUE(store.set(as_bytes("m"), sb("1")).ok());
  std::unique_ptr<KvStore> copy = store.clone_store();
  EXPECT_TRUE(copy->set(as_bytes("m"), sb("2")).ok());
  copy->remove(as_bytes("key100000"));
  copy->export_all();
  EXPECT_EQ(str(*store.get(as_bytes("m"))), "1");
  EXPECT_TRUE(store.get(as_bytes("key100000")));
  EXPECT_EQ(store.len(), 101u);
  EXPECT_EQ(str(*copy->get(as_bytes("m"))), "2");
  EXPECT_EQ(copy->len(), 100u);
}

TEST(MemKvStore, AnUndecodableBlockIsReportedAndNotCompactedAway) {
  // One table whose first block has a valid checksum over a zero entry count.
  Model m;
  for (int i = 0; i < 2000; ++i) m["key" + std::to_string(10000 + i)] = "v";
  Bytes bytes = testing::build_table(m, 4096, CompressionType::kNone).data().to_bytes();
  size_t second_block = testing::get_u32_le(bytes, testing::index_entry(bytes, 1).first_key - 6);
  bytes[second_block - 6] = 0;
  bytes[second_block - 5] = 0;
  testing::put_u32_le(bytes, second_block - 4,
                      testing::quom_xxh32(BytesView(bytes).subspan(5, second_block - 9)));

  MemKvStore store;
  ASSERT_THAT(store.import_all(SharedBytes(bytes)), IsOk());
  EXPECT_FALSE(store.corrupt_block_error());
  EXPECT_FALSE(store.get(as_bytes("key10000")));
  EXPECT_EQ(store.corrupt_block_error(),
            QuomError(QuomError::DecodeError{
                "cannot decode sorted table block 0: Decode error: (Invalid bytes)"}));
  EXPECT_TRUE(store.get(as_bytes("key11999")));

  EXPECT_TRUE(store.set(as_bytes("new"), sb("x")).ok());
  SharedBytes out = store.export_all();
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(store.tables().size(), 1u);
  EXPECT_EQ(store.mem_table().size(), 1u);  // not compacted: the damaged table stays
  EXPECT_EQ(to_hex(store.tables()[0].data()), to_hex(bytes));
}

// Two thousand keys in blocks of 4 KiB: block 0 holds key10000 up to some key10xxx.
Bytes two_thousand_keys() {
  Model m;
  for (int i = 0; i < 2000; ++i) m["key" + std::to_string(10000 + i)] = "v";
  return testing::build_table(m, 4096, CompressionType::kNone).data().to_bytes();
}

TEST(MemKvStore, ImportRefusesBlocksWhoseKeysLieOutsideTheirIndexEntry) {
  struct Case {
    std::string_view name;
    std::function<void(Bytes&)> edit;
  };
  const Case kCases[] = {
      {"last key of block 0 below its real last key",
       [](Bytes& t) {
         testing::IndexEntryAt e = testing::index_entry(t, 0);
         t[e.last_key + e.last_key_len - 1] -= 1;
       }},
      {"first key of block 1 below the last key of block 0",
       [](Bytes& t) { t[testing::index_entry(t, 1).first_key + 5] = '0'; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = two_thousand_keys();
    c.edit(bytes);
    testing::reseal_index(bytes);
    MemKvStore store;
    EXPECT_THAT(store.import_all(SharedBytes(bytes)),
                IsErr(std::string("Decode error: (Invalid bytes)")));
    EXPECT_TRUE(store.tables().empty());
  }
}

TEST(MemKvStore, AnUncheckedImportNeverExportsABadChecksum) {
  Bytes bytes = two_thousand_keys();
  // Block 0 starts after the magic and version, with entry 0: its value alone.
  constexpr size_t kFirstValue = 5;
  ASSERT_EQ(bytes[kFirstValue], 'v');
  bytes[kFirstValue] = 'w';  // block 0's checksum no longer holds
  MemKvStore store;
  ASSERT_THAT(store.import_all(SharedBytes(bytes)),
              IsErr(std::string("Decode error: Checksum mismatch. The data is corrupted.")));
  ASSERT_THAT(store.import_all_unchecked(SharedBytes(bytes)), IsOk());
  EXPECT_EQ(str(*store.get(as_bytes("key10000"))), "w");
  SharedBytes out = store.export_all();
  MemKvStore again;
  ASSERT_THAT(again.import_all(out), IsOk());
  EXPECT_EQ(str(*again.get(as_bytes("key10000"))), "w");
  EXPECT_EQ(again.len(), 2000u);
}

TEST(MemKvStore, DeletionMarksTravelWhenAsked) {
  MemKvStore store(4096, CompressionType::kLz4, /*should_encode_none=*/true);
  ASSERT_THAT(store.import_all(table_of({{"a", "1"}, {"b", "2"}})), IsOk());
  store.remove(as_bytes("a"));
  SharedBytes out = store.export_all();
  auto table = SsTable::import_all_with(out, true);
  ASSERT_THAT(table, IsOk());
  ASSERT_TRUE(table->get(as_bytes("a")));
  EXPECT_TRUE(table->get(as_bytes("a"))->empty());

  MemKvStore lower;
  ASSERT_THAT(lower.import_all(table_of({{"a", "1"}})), IsOk());
  ASSERT_THAT(lower.import_all(out), IsOk());
  EXPECT_FALSE(lower.get(as_bytes("a")));
  EXPECT_EQ(scan_text(lower), "b=2,");
}

}  // namespace mem_store_test_local
}  // namespace
}  // namespace quom::kv
