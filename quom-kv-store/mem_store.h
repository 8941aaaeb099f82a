// MemKvStore: a memtable layered over a stack of imported sorted tables.
//
// Layers, newest first: the memtable (every write since the last export), then the tables from the
// last imported to the first. The newest layer holding a key decides; an empty value there means
// the key is deleted. export_all merges every layer into one new table, drops deleted keys and
// keeps that table as the only layer; with a single table and a small memtable it copies every
// block the memtable does not touch as its stored bytes.
//
//   MemKvStore store;                      // block size 4096, LZ4, deletion marks not exported
//   QUOM_TRY(store.set(as_bytes("k"), SharedBytes::copy_of("v")));
//   SharedBytes bytes = store.export_all();
//   MemKvStore other;
//   Result<void, std::string> r = other.import_all(bytes);
//
// Reading a table block that cannot be decoded answers as if it held nothing and is recorded:
// see corrupt_block_error(). An export that meets such a block keeps the store's layers as they
// are, so nothing of the damaged table is thrown away.
#pragma once

#include <memory>
#include <vector>

#include "quom-kv-store/kv_store.h"
#include "quom-kv-store/mem_store_iter.h"
#include "quom-kv-store/sstable.h"

namespace quom::kv {

class SsTableBuilder;

class MemKvStore final : public KvStore {
 public:
  static constexpr size_t kDefaultBlockSize = 4096;

  explicit MemKvStore(size_t block_size = kDefaultBlockSize,
                      CompressionType compression_type = CompressionType::kLz4,
                      bool should_encode_none = false);

  // "MemKvStore { mem_table: {..}, ss_table: [..], block_size: .., compression_type: ..,
  // should_encode_none: .. }"
  std::string debug_text() const override;
  std::optional<SharedBytes> get(BytesView key) const override;
  Result<void, QuomError> set(BytesView key, SharedBytes value) override;
  Result<bool, QuomError> compare_and_swap(BytesView key, std::optional<BytesView> expected,
                                           SharedBytes value) override;
  std::optional<SharedBytes> remove(BytesView key) override;
  bool contains_key(BytesView key) const override;
  std::unique_ptr<KvIterator> scan(const Bound& start, const Bound& end) const override;
  size_t len() const override;
  bool is_empty() const override;
  size_t size() const override;
  SharedBytes export_all() override;
  Result<void, std::string> import_all(SharedBytes bytes) override;
  Result<void, std::string> import_all_unchecked(SharedBytes bytes) override;
  std::unique_ptr<KvStore> clone_store() const override;
  std::optional<QuomError> corrupt_block_error() const override;

  const std::vector<SsTable>& tables() const { return ss_table_; }
  const MemTable& mem_table() const { return mem_table_; }

 private:
  std::unique_ptr<MemStoreIterator> scan_layers(const Bound& start, const Bound& end,
                                                bool filter_empty) const;
  Result<void, std::string> import_table(SharedBytes bytes, bool check_checksum);
  // set without the key check. REQUIRES: the key is storable.
  void put(BytesView key, SharedBytes value);
  // Fills `builder` from the memtable and the single table, reusing untouched blocks.
  void export_with_encoded_block(SsTableBuilder& builder) const;

  MemTable mem_table_;
  std::vector<SsTable> ss_table_;  // oldest first
  size_t block_size_;
  CompressionType compression_type_;
  bool should_encode_none_;
  std::shared_ptr<BlockFailureLog> failures_;  // shared by every table of this store
};

}  // namespace quom::kv
