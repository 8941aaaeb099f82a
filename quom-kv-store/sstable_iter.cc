#include "quom-kv-store/sstable_iter.h"

namespace quom::kv {

SsTableIter SsTableIter::new_scan(const SsTable& table, const Bound& start, const Bound& end) {
  if (table.block_count() == 0 || is_empty_range(start, end)) {
    return SsTableIter(table, BlockIter(Block::empty()));
  }
  const auto last = static_cast<int64_t>(table.block_count() - 1);
  int64_t front_block = start.is_unbounded() ? 0 : table.find_block_idx(start.key);
  int64_t back_block = end.is_unbounded() ? last : table.find_back_block_idx(end.key);

  auto front_data = table.read_block_cached(front_block);
  SsTableIter it(table, start.is_unbounded()
                            ? BlockIter(std::move(front_data))
                            : BlockIter::new_seek_to_key(std::move(front_data), start.key));
  it.front_block_ = front_block;
  it.back_block_ = back_block;
  if (back_block != front_block) {
    auto back_data = table.read_block_cached(back_block);
    it.back_ = end.is_unbounded() ? BlockIter(std::move(back_data))
                                  : BlockIter::new_back_to_key(std::move(back_data), end.key);
  } else if (!end.is_unbounded()) {
    it.front_.back_to_key(end.key);
  }

  while (!it.front_.has_next() && it.front_block_ < it.back_block_) it.advance_front();
  while (!it.back_iter().has_next_back() && it.front_block_ < it.back_block_) it.advance_back();
  if (start.is_excluded() && it.has_next() && bytes_equal(it.next_key(), start.key)) {
    it.advance_front();
  }
  if (end.is_excluded() && it.has_next_back() && bytes_equal(it.next_back_key(), end.key)) {
    it.advance_back();
  }
  return it;
}

void SsTableIter::advance_front() {
  front_.advance_front();
  settle_front();
}

void SsTableIter::advance_back() {
  back_iter().advance_back();
  settle_back();
}

void SsTableIter::settle_front() {
  while (!front_.has_next()) {
    ++front_block_;
    if (front_block_ > back_block_) return;
    if (front_block_ == back_block_ && back_) {
      // The back iterator's front has stood at the start of this block since it was made.
      front_ = std::move(*back_);
      back_.reset();
      return;
    }
    front_ = BlockIter(table_->read_block_cached(static_cast<size_t>(front_block_)));
  }
}

void SsTableIter::settle_back() {
  while (!back_iter().has_next_back()) {
    --back_block_;
    if (back_block_ < front_block_) return;
    if (back_block_ == front_block_ && back_) {
      // The front iterator's back has stood at the end of this block since it was made.
      back_.reset();
      return;
    }
    back_ = BlockIter(table_->read_block_cached(static_cast<size_t>(back_block_)));
  }
}

std::optional<KvEntry> SsTableIter::next() {
  std::optional<KvEntry> entry = front_.next();
  if (entry) settle_front();
  return entry;
}

std::optional<KvEntry> SsTableIter::next_back() {
  std::optional<KvEntry> entry = back_iter().next_back();
  if (entry) settle_back();
  return entry;
}

void SsTableIter::next_block() {
  ++front_block_;
  if (front_block_ > back_block_) {
    front_ = BlockIter(Block::empty());
  } else if (front_block_ == back_block_ && back_) {
    front_ = std::move(*back_);
    back_.reset();
  } else {
    front_ = BlockIter(table_->read_block_cached(static_cast<size_t>(front_block_)));
    settle_front();
  }
}

}  // namespace quom::kv
