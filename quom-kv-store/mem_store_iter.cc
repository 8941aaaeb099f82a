#include "quom-kv-store/mem_store_iter.h"

namespace quom::kv {

MemStoreIterator::MemStoreIterator(MemTable::const_iterator begin, MemTable::const_iterator end,
                                   MergeIterator tables, bool filter_empty)
    : mem_begin_(begin), mem_end_(end), tables_(std::move(tables)), filter_empty_(filter_empty) {
  front_mem_ = take_mem_front();
  back_mem_ = take_mem_back();
}

std::optional<KvEntry> MemStoreIterator::take_mem_front() {
  if (mem_begin_ == mem_end_) return std::nullopt;
  const auto& [key, value] = *mem_begin_++;
  return KvEntry{key, value};
}

std::optional<KvEntry> MemStoreIterator::take_mem_back() {
  if (mem_begin_ == mem_end_) return std::nullopt;
  const auto& [key, value] = *--mem_end_;
  return KvEntry{key, value};
}

std::optional<KvEntry> MemStoreIterator::next() {
  while (true) {
    if (!front_table_) front_table_ = tables_.next();
    if (!front_table_) front_table_ = std::exchange(back_table_, std::nullopt);
    if (!front_mem_) front_mem_ = std::exchange(back_mem_, std::nullopt);

    std::optional<KvEntry> result;
    if (!front_mem_) {
      result = std::exchange(front_table_, std::nullopt);
      if (!result) return std::nullopt;
    } else {
      int c = front_table_ ? compare_bytes(front_mem_->key, front_table_->key) : -1;
      if (c > 0) {
        result = std::exchange(front_table_, std::nullopt);
      } else {
        if (c == 0) front_table_.reset();  // the memtable hides the table's entry
        result = std::exchange(front_mem_, take_mem_front());
      }
    }
    if (filter_empty_ && result->value.empty()) continue;
    return result;
  }
}

std::optional<KvEntry> MemStoreIterator::next_back() {
  while (true) {
    if (!back_table_) back_table_ = tables_.next_back();
    if (!back_table_) back_table_ = std::exchange(front_table_, std::nullopt);
    if (!back_mem_) back_mem_ = std::exchange(front_mem_, std::nullopt);

    std::optional<KvEntry> result;
    if (!back_mem_) {
      result = std::exchange(back_table_, std::nullopt);
      if (!result) return std::nullopt;
    } else {
      int c = back_table_ ? compare_bytes(back_mem_->key, back_table_->key) : 1;
      if (c < 0) {
        result = std::exchange(back_table_, std::nullopt);
      } else {
        if (c == 0) back_table_.reset();
        result = std::exchange(back_mem_, take_mem_back());
      }
    }
    if (filter_empty_ && result->value.empty()) continue;
    return result;
  }
}

}  // namespace quom::kv
