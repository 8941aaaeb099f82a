#include "quom-kv-store/block_iter.h"

namespace quom::kv {

BlockIter::BlockIter(std::shared_ptr<const Block> block) : block_(std::move(block)) {
  seek_to_idx(0);
  back_to_idx(count() - 1);
}

BlockIter BlockIter::new_seek_to_key(std::shared_ptr<const Block> block, BytesView key) {
  BlockIter it(std::move(block));
  it.seek_to_key(key);
  return it;
}

BlockIter BlockIter::new_back_to_key(std::shared_ptr<const Block> block, BytesView key) {
  BlockIter it(std::move(block));
  it.back_to_key(key);
  return it;
}

void BlockIter::place(Position& pos, int64_t i) const {
  pos.index = i;
  if (i < 0 || i >= count()) {
    pos.key.clear();
    pos.value_begin = pos.value_end = 0;
    return;
  }
  if (const LargeBlock* l = block_->large()) {
    pos.key = l->key;
    pos.value_begin = 0;
    pos.value_end = l->value.size();
    return;
  }
  const NormalBlock& n = *block_->normal();
  NormalBlock::Entry e = n.entry(static_cast<size_t>(i));
  pos.key.assign(n.first_key.begin(), n.first_key.begin() + static_cast<ptrdiff_t>(e.shared));
  pos.key.insert(pos.key.end(), e.suffix.begin(), e.suffix.end());
  pos.value_begin = e.value_begin;
  pos.value_end = e.value_end;
}

void BlockIter::seek_to_idx(int64_t i) {
  place(front_, i);
}
void BlockIter::back_to_idx(int64_t i) {
  place(back_, i);
}

void BlockIter::seek_to_key(BytesView key) {
  if (const LargeBlock* l = block_->large()) {
    seek_to_idx(compare_bytes(key, l->key) <= 0 ? 0 : 1);
    return;
  }
  const NormalBlock& n = *block_->normal();
  int64_t lo = 0;
  int64_t hi = count();
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int c = n.compare_key(static_cast<size_t>(mid), key);
    if (c == 0) {
      lo = mid;
      break;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  seek_to_idx(lo);
}

void BlockIter::back_to_key(BytesView key) {
  if (const LargeBlock* l = block_->large()) {
    back_to_idx(compare_bytes(key, l->key) >= 0 ? 0 : -1);
    return;
  }
  const NormalBlock& n = *block_->normal();
  int64_t lo = std::min(std::max<int64_t>(front_.index, 0), count());
  int64_t hi = count();
  while (lo < hi) {  // the first entry whose key is greater than `key`
    int64_t mid = lo + (hi - lo) / 2;
    if (n.compare_key(static_cast<size_t>(mid), key) > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  back_to_idx(lo - 1);
}

SharedBytes BlockIter::value_of(const Position& pos) const {
  const SharedBytes& bytes = block_->is_large() ? block_->large()->value : block_->normal()->data;
  return bytes.slice(pos.value_begin, pos.value_end);
}

std::optional<SharedBytes> BlockIter::peek_next_curr_value() const {
  if (!has_next()) return std::nullopt;
  return value_of(front_);
}

std::optional<SharedBytes> BlockIter::peek_back_curr_value() const {
  if (!has_next_back()) return std::nullopt;
  return value_of(back_);
}

void BlockIter::advance_front() {
  int64_t i = front_.index + 1;
  if (i > back_.index) {
    front_.index = i;
    front_.key.clear();
    front_.value_begin = front_.value_end = 0;
  } else {
    seek_to_idx(i);
  }
}

void BlockIter::advance_back() {
  int64_t i = back_.index - 1;
  if (i < 0 || i < front_.index) {
    back_.index = i;
    back_.key.clear();
    back_.value_begin = back_.value_end = 0;
  } else {
    back_to_idx(i);
  }
}

std::optional<KvEntry> BlockIter::next() {
  if (!has_next()) return std::nullopt;
  KvEntry entry{std::move(front_.key), value_of(front_)};
  advance_front();
  return entry;
}

std::optional<KvEntry> BlockIter::next_back() {
  if (!has_next_back()) return std::nullopt;
  KvEntry entry{std::move(back_.key), value_of(back_)};
  advance_back();
  return entry;
}

}  // namespace quom::kv
