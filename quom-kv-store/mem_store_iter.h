// MemStoreIterator: the scan of a memory store, its memtable merged over its tables.
//
// It keeps one look-ahead entry per source and end. A memtable entry beats a table entry of the
// same key; with `filter_empty` deletion marks are skipped. The look-ahead is shared between the
// ends: when one end's source is used up, the entry the other end peeked from it is the last one
// left and is taken from there, so both ends may be used in any mix.
#pragma once

#include <map>
#include <optional>

#include "quom-kv-store/kv_store.h"
#include "quom-kv-store/merge_iter.h"

namespace quom::kv {

using MemTable = std::map<Bytes, SharedBytes, BytesLess>;

class MemStoreIterator final : public KvIterator {
 public:
  // Scans [begin, end) of the memtable over `tables`.
  MemStoreIterator(MemTable::const_iterator begin, MemTable::const_iterator end,
                   MergeIterator tables, bool filter_empty);

  std::optional<KvEntry> next() override;
  std::optional<KvEntry> next_back() override;

 private:
  std::optional<KvEntry> take_mem_front();
  std::optional<KvEntry> take_mem_back();

  MemTable::const_iterator mem_begin_;
  MemTable::const_iterator mem_end_;
  MergeIterator tables_;
  std::optional<KvEntry> front_mem_;
  std::optional<KvEntry> front_table_;
  std::optional<KvEntry> back_mem_;
  std::optional<KvEntry> back_table_;
  bool filter_empty_;
};

}  // namespace quom::kv
