// The change store's key-value layout and the moves between in-memory blocks, the key-value store
// and bytes: flushing, whole and partial exports, importing, the updates body.
#include <gtest/gtest.h>

#include <functional>

#include "base/byte_reader.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/tests/change_store_fixture.h"
#include "quom-kv-store/mem_store.h"

namespace quom {
namespace {
namespace change_store_persist_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::make_change;

using ChangeStorePersistTest = testing::ChangeStoreFixture;
using ChangeStorePersistDeathTest = testing::ChangeStoreFixture;

Bytes str_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Every live entry of a sorted table, keys as hex.
std::map<std::string, Bytes> table_entries(const Bytes& table) {
  kv::MemKvStore store;
  EXPECT_TRUE(store.import_all(kv::SharedBytes(table)).ok());
  std::map<std::string, Bytes> out;
  auto scan = store.scan(kv::Bound::unbounded(), kv::Bound::unbounded());
  while (std::optional<kv::KvEntry> e = scan->next()) {
    out.emplace(to_hex(e->key), e->value.to_bytes());
  }
  return out;
}

// A sorted table of the given entries.
Bytes make_table(const std::vector<std::pair<std::string, Bytes>>& entries) {
  kv::MemKvStore store;
  for (const auto& [key, value] : entries)
    EXPECT_TRUE(store.set(as_bytes(key), kv::SharedBytes(value)).ok());
  return store.export_all().to_bytes();
}

std::string kv_keys(const ChangeStore& store) {
  auto kv = store.external_kv().lock();
  std::string out;
  auto scan = (*kv)->scan(kv::Bound::unbounded(), kv::Bound::unbounded());
  while (std::optional<kv::KvEntry> e = scan->next()) out += to_hex(e->key) + " ";
  return out;
}

class PersistTest : public ChangeStorePersistTest {
 protected:
  // Peer 1: changes 0..3 and 3..8 (timestamps far apart, so they stay two changes); peer 2: 0..2.
  void record_history() {
    record(make_change({1, 0}, 0, map_sets(0, 3), {}, 100), false);
    record(make_change({1, 3}, 3, map_sets(3, 5), Frontiers(ID{1, 2}), 5000), false);
    record(make_change({2, 0}, 8, map_sets(0, 2), Frontiers(ID{1, 7}), 9000), false);
  }
  const VersionVector latest_ = VersionVector{{1, 8}, {2, 2}};
  const Frontiers latest_frontiers_ = Frontiers(ID{2, 1});

  ChangeStore fresh() { return ChangeStore::new_mem(arena_, interval_); }
};

TEST_F(PersistTest, AnEmptyStoreHoldsOnlyItsVersion) {
  store_.flush_and_compact({}, {});
  EXPECT_EQ(kv_keys(store_), "6672 7676 ");
  Bytes table = store_.encode_all({}, {});
  std::map<std::string, Bytes> entries = table_entries(table);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("7676"), VersionVector{}.encode());
  EXPECT_EQ(entries.at("6672"), Frontiers{}.encode());

  auto imported = fresh().import_all(table);
  ASSERT_THAT(imported, IsOk());
  EXPECT_TRUE(imported->vv.empty());
  EXPECT_TRUE(imported->frontiers.empty());
  EXPECT_FALSE(imported->start.has_value());
}

TEST_F(PersistTest, BlocksAreStoredUnderBigEndianPeerAndCounter) {
  record(make_change({1, 5}, 0, map_sets(5, 1)), false);
  store_.flush_and_compact(VersionVector{{1, 6}}, Frontiers(ID{1, 5}));
  EXPECT_EQ(kv_keys(store_), "000000000000000100000005 6672 7676 ");
}

TEST_F(PersistTest, FlushingWritesOnlyUnflushedBlocks) {
  record_history();
  store_.flush_and_compact(latest_, latest_frontiers_);
  for (const auto& [id, block] : snapshot()) {
    EXPECT_TRUE(block->flushed);
    EXPECT_TRUE(block->content.is_bytes_only());
  }
  EXPECT_EQ(*store_.external_vv().lock(), latest_);

  // A second flush leaves the stored blocks alone but writes the version again.
  const Bytes marker = str_bytes("marker");
  put_raw({1, 0}, marker);
  {
    auto kv = store_.external_kv().lock();
    EXPECT_TRUE((*kv)->set(as_bytes("vv"), kv::SharedBytes(marker)).ok());
  }
  store_.flush_and_compact(latest_, latest_frontiers_);
  auto kv = store_.external_kv().lock();
  EXPECT_EQ((*kv)->get(block_key({1, 0}))->to_bytes(), marker);
  EXPECT_EQ((*kv)->get(as_bytes("vv"))->to_bytes(), latest_.encode());
}

TEST_F(PersistTest, AnExtendedBlockIsWrittenAgainUnderItsKey) {
  record(make_change({1, 0}, 0, map_sets(0, 3), {}, 100), false);
  store_.flush_and_compact(VersionVector{{1, 3}}, Frontiers(ID{1, 2}));
  record(make_change({1, 3}, 3, map_sets(3, 2), Frontiers(ID{1, 2}), 5000), false);
  ASSERT_FALSE(snapshot().at(ID{1, 0})->flushed);
  store_.flush_and_compact(VersionVector{{1, 5}}, Frontiers(ID{1, 4}));

  EXPECT_EQ(*store_.external_vv().lock(), (VersionVector{{1, 5}}));
  EXPECT_EQ(kv_keys(store_), "000000000000000100000000 6672 7676 ");
  auto kv = store_.external_kv().lock();
  auto stored = ChangesBlock::from_bytes(
      std::make_shared<const Bytes>((*kv)->get(block_key({1, 0}))->to_bytes()));
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->counter_range, (CounterSpan{0, 5}));
}

TEST_F(PersistTest, AWholeHistoryRoundTrips) {
  record_history();
  Bytes table = store_.encode_all(latest_, latest_frontiers_);

  ChangeStore loaded = fresh();
  auto imported = loaded.import_all(table);
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ(imported->vv, latest_);
  EXPECT_EQ(imported->frontiers, latest_frontiers_);
  EXPECT_FALSE(imported->start.has_value());
  EXPECT_EQ(*loaded.external_vv().lock(), latest_);
  EXPECT_TRUE(loaded.may_have_unparsed_bodies());
  // Nothing was brought into memory: the import checks the block headers in the store.
  EXPECT_TRUE(loaded.inner().lock()->blocks.empty());
  struct Case {
    ID id;
    ID change_id;
    size_t len;
  };
  for (const Case& c :
       {Case{{1, 1}, {1, 0}, 3}, Case{{1, 7}, {1, 3}, 5}, Case{{2, 0}, {2, 0}, 2}}) {
    SCOPED_TRACE(debug_string(c.id));
    std::optional<BlockChangeRef> change = loaded.get_change(c.id);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ((*change)->id, c.change_id);
    EXPECT_EQ((*change)->atom_len(), c.len);
  }
}

TEST_F(PersistTest, ImportFailures) {
  const Bytes empty_vv = VersionVector{}.encode();
  const Bytes empty_fr = Frontiers{}.encode();
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty bytes", {}},
      {"no fr", make_table({{"vv", empty_vv}})},
      {"undecodable vv", make_table({{"vv", {0x05}}, {"fr", empty_fr}})},
      {"undecodable fr", make_table({{"vv", empty_vv}, {"fr", {0x05}}})},
      {"undecodable sv", make_table({{"vv", empty_vv}, {"fr", empty_fr}, {"sv", {0x05}}})},
      {"undecodable sf", make_table({{"vv", empty_vv},
                                     {"fr", empty_fr},
                                     {"sv", VersionVector{{1, 2}}.encode()},
                                     {"sf", {0x05}}})},
      {"frontier without its change",
       make_table({{"vv", VersionVector{{1, 3}}.encode()}, {"fr", Frontiers(ID{1, 2}).encode()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto imported = fresh().import_all(c.bytes);
    ASSERT_FALSE(imported.ok());
    EXPECT_TRUE(
        std::holds_alternative<QuomError::DecodeDataCorruptionError>(imported.error().variant))
        << to_string(imported.error());
  }
}

// The causal graph trusts what the store holds: blocks that do not hold exactly the history the
// stored version names are refused at the import, and the store is left as it was.
TEST_F(PersistTest, ImportRefusesBlocksThatDoNotHoldTheStoredHistory) {
  record_history();
  const Bytes good = store_.encode_all(latest_, latest_frontiers_);
  auto edited = [&](const std::function<void(kv::MemKvStore&)>& edit) {
    kv::MemKvStore kv;
    EXPECT_THAT(kv.import_all(kv::SharedBytes(good)), IsOk());
    edit(kv);
    return kv.export_all().to_bytes();
  };
  auto with_vv = [&](VersionVector vv) {
    return edited([vv](kv::MemKvStore& kv) {
      EXPECT_THAT(kv.set(as_bytes("vv"), kv::SharedBytes(vv.encode())), IsOk());
    });
  };
  auto with_frontiers = [&](Frontiers fr) {
    return edited([fr](kv::MemKvStore& kv) {
      EXPECT_THAT(kv.set(as_bytes("fr"), kv::SharedBytes(fr.encode())), IsOk());
    });
  };
  // Peer 2's single change, stored again with other dependencies or Lamport time.
  auto with_peer2 = [&](Lamport lamport, Frontiers deps) {
    ChangeStore other = fresh();
    other.insert_change_inner(make_change({1, 0}, 0, map_sets(0, 8), {}, 100), false, false);
    other.insert_change_inner(make_change({2, 0}, lamport, map_sets(0, 2), deps, 9000), false,
                              false);
    return other.encode_all(latest_, latest_frontiers_);
  };
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"a version beyond the blocks", with_vv(VersionVector{{1, 9}, {2, 2}})},
      {"a version short of the blocks", with_vv(VersionVector{{1, 8}})},
      {"a version of a peer without blocks", with_vv(VersionVector{{1, 8}, {2, 2}, {3, 1}})},
      {"a block missing", edited([](kv::MemKvStore& kv) {
         kv.remove(block_key({2, 0}));
       })},
      {"a block under another id", edited([](kv::MemKvStore& kv) {
         kv::SharedBytes block = *kv.get(block_key({2, 0}));
         kv.remove(block_key({2, 0}));
         EXPECT_THAT(kv.set(block_key({2, 1}), block), IsOk());
       })},
      {"no frontiers", with_frontiers(Frontiers{})},
      {"a frontier below a head", with_frontiers(Frontiers(ID{2, 0}))},
      {"a frontier that a change depends on", with_frontiers(Frontiers(ID{1, 7}))},
      {"a frontier beside the head", with_frontiers([] {
         Frontiers f(ID{2, 1});
         f.push(ID{1, 7});
         return f;
       }())},
      {"a dependency the store lacks", with_peer2(8, Frontiers(ID{1, 20}))},
      {"a dependency of a peer the store lacks", with_peer2(8, Frontiers(ID{5, 0}))},
      {"a change timed at its dependency", with_peer2(7, Frontiers(ID{1, 7}))},
      {"a change timed before its dependency", with_peer2(2, Frontiers(ID{1, 7}))},
  };
  ASSERT_THAT(fresh().import_all(with_peer2(8, Frontiers(ID{1, 7}))), IsOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeStore loaded = fresh();
    auto imported = loaded.import_all(c.bytes);
    ASSERT_FALSE(imported.ok());
    EXPECT_TRUE(
        std::holds_alternative<QuomError::DecodeDataCorruptionError>(imported.error().variant))
        << to_string(imported.error());
    EXPECT_TRUE((*loaded.external_kv().lock())->is_empty());
    EXPECT_TRUE(loaded.external_vv().lock()->empty());
    EXPECT_THAT(loaded.import_all(good), IsOk());
  }
}

TEST_F(PersistTest, AnUnreadableTableIsADecodeErrorAndLeavesTheStoreEmpty) {
  record_history();
  Bytes table = store_.encode_all(latest_, latest_frontiers_);
  table[0] ^= 0xFF;
  ChangeStore loaded = fresh();
  auto imported = loaded.import_all(table);
  ASSERT_FALSE(imported.ok());
  EXPECT_TRUE(std::holds_alternative<QuomError::DecodeError>(imported.error().variant));
  EXPECT_TRUE((*loaded.external_kv().lock())->is_empty());
  EXPECT_TRUE(loaded.external_vv().lock()->empty());
}

TEST_F(PersistTest, AnEmptyStartVersionIsNoStart) {
  const Bytes empty_vv = VersionVector{}.encode();
  const Bytes empty_fr = Frontiers{}.encode();
  ASSERT_EQ(empty_vv, Bytes{0x00});
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"no sv", make_table({{"vv", empty_vv}, {"fr", empty_fr}})},
      {"sv 00, sf ignored", make_table({{"vv", empty_vv},
                                        {"fr", empty_fr},
                                        {"sv", {0x00}},
                                        {"sf", Frontiers(ID{1, 2}).encode()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeStore loaded = fresh();
    auto imported = loaded.import_all(c.bytes);
    ASSERT_THAT(imported, IsOk());
    EXPECT_FALSE(imported->start.has_value());
    EXPECT_FALSE(loaded.may_have_unparsed_bodies());
    EXPECT_TRUE(loaded.inner().lock()->start_frontiers.empty());
  }
}

TEST_F(PersistTest, ExportFromCutsChangesAtBothVersions) {
  record_history();
  // Peer 2 depends on 1@7, which the cut leaves out: it is left out too.
  const VersionVector start{{1, 5}};
  const Frontiers start_frontiers(ID{1, 4});
  const VersionVector latest{{1, 7}};
  const Frontiers latest_frontiers(ID{1, 6});
  Bytes table = store_.export_from(start, start_frontiers, latest, latest_frontiers);

  ChangeStore loaded = fresh();
  auto imported = loaded.import_all(table);
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ(imported->vv, latest);
  ASSERT_TRUE(imported->start.has_value());
  EXPECT_EQ(imported->start->first, start);
  EXPECT_EQ(imported->start->second, start_frontiers);
  EXPECT_EQ(loaded.inner().lock()->start_frontiers, start_frontiers);

  std::optional<BlockChangeRef> cut = loaded.get_change({1, 5});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ((*cut)->id, (ID{1, 5}));
  EXPECT_EQ((*cut)->lamport, 5u);
  EXPECT_EQ((*cut)->atom_len(), 2u);
  EXPECT_FALSE(loaded.get_change({1, 4}).has_value());
  EXPECT_FALSE(loaded.get_change({1, 7}).has_value());
  EXPECT_FALSE(loaded.get_change({2, 0}).has_value());

  // The start travels along in later whole exports.
  Bytes again = loaded.encode_all(latest, latest_frontiers);
  EXPECT_EQ(table_entries(again).at("7376"), start.encode());
}

TEST_F(PersistTest, ExportFromAnEmptyStartHoldsTheWholeHistory) {
  record_history();
  Bytes table = store_.export_from({}, {}, latest_, latest_frontiers_);
  std::map<std::string, Bytes> entries = table_entries(table);
  EXPECT_EQ(entries.at("7376"), VersionVector{}.encode());
  EXPECT_EQ(entries.at("7366"), Frontiers{}.encode());
  std::map<std::string, Bytes> whole = table_entries(store_.encode_all(latest_, latest_frontiers_));
  entries.erase("7376");
  entries.erase("7366");
  EXPECT_EQ(entries, whole);
}

TEST_F(PersistTest, ContainsEncodedBlock) {
  const Bytes stored = put_block({make_change({1, 0}, 0, map_sets(0, 3))});
  Bytes changed = stored;
  changed.back() ^= 1;
  EXPECT_TRUE(store_.contains_encoded_block({1, 0}, stored));
  EXPECT_FALSE(store_.contains_encoded_block({1, 0}, changed));
  EXPECT_FALSE(store_.contains_encoded_block({1, 1}, stored));

  // In memory: a parsed-only block never matches; one holding bytes matches them.
  record(make_change({2, 0}, 0, map_sets(0, 2)), false);
  Bytes parsed_bytes = encode({snapshot().at(ID{2, 0})->changes()});
  EXPECT_FALSE(store_.contains_encoded_block({2, 0}, parsed_bytes));
  store_.inner().lock()->forget_block(ID{1, 0});
  store_.flush_and_compact(VersionVector{{2, 2}}, Frontiers(ID{2, 1}));
  const ChangesBlockBytes* held = snapshot().at(ID{2, 0})->content.bytes();
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(store_.contains_encoded_block({2, 0}, *held->bytes()));
}

TEST_F(PersistTest, UpdatesBodyIsLengthPrefixedBlocks) {
  ChangeStore temp = fresh();
  Bytes big(200, 0xAB);
  Bytes small(5, 0xCD);
  {
    auto inner = temp.inner().lock();
    for (const auto& [id, bytes] : {std::pair{ID{1, 0}, big}, std::pair{ID{2, 0}, small}}) {
      ChangesBlock block;
      block.peer = id.peer;
      block.content.variant.emplace<ChangesBlockContent::Bytes>(
          ChangesBlockBytes(std::make_shared<const Bytes>(bytes)));
      inner->blocks.emplace(id, SharedBlock::make(std::move(block)));
    }
  }
  Bytes out = {0x77};
  encode_blocks_in_store(temp, arena_, out);
  Bytes expected = {0x77, 0xC8, 0x01};
  expected.insert(expected.end(), big.begin(), big.end());
  expected.push_back(0x05);
  expected.insert(expected.end(), small.begin(), small.end());
  EXPECT_EQ(out, expected);
}

TEST_F(PersistTest, UpdatesBodyBlocksDecode) {
  record_history();
  Bytes out;
  encode_blocks_in_store(store_, arena_, out);
  ByteReader reader(out);
  std::vector<CounterSpan> ranges;
  while (reader.remaining() > 0) {
    auto bytes = reader.byte_string();
    ASSERT_TRUE(bytes.ok());
    auto block =
        ChangesBlock::from_bytes(std::make_shared<const Bytes>(bytes->begin(), bytes->end()));
    ASSERT_THAT(block, IsOk());
    ranges.push_back(block->counter_range);
  }
  EXPECT_EQ(ranges, (std::vector<CounterSpan>{{0, 8}, {0, 2}}));
}

TEST_F(ChangeStorePersistDeathTest, FlushStopsOnAnInconsistentStore) {
  record(make_change({1, 0}, 0, map_sets(0, 3)), false);
  // Blocks 0..3 unflushed while the stored version already says `stored`.
  auto flush_with = [&](Counter stored, Counter claimed) {
    *store_.external_vv().lock() = VersionVector{{1, stored}};
    store_.flush_and_compact(VersionVector{{1, claimed}}, {});
  };
  EXPECT_DEATH(flush_with(3, 3), "Peer=1 Block Counter Range=\\(0, 3\\), counter_start=3");
  EXPECT_DEATH(flush_with(2, 3), "assertion failed: store.get\\(&id_bytes\\).is_some\\(\\)");
  EXPECT_DEATH(flush_with(0, 4), "left == right");
}

TEST_F(ChangeStorePersistDeathTest, ImportIntoAFilledStoreStops) {
  record(make_change({1, 0}, 0, map_sets(0, 3)), false);
  Bytes table = store_.encode_all(VersionVector{{1, 3}}, Frontiers(ID{1, 2}));
  EXPECT_DEATH((void)store_.import_all(table), "kv store should be empty when using decode_all");
}

}  // namespace change_store_persist_test_local
}  // namespace
}  // namespace quom
