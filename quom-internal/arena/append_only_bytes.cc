#include "quom-internal/arena/append_only_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/panic.h"

namespace quom {
namespace {

constexpr uint32_t kMinBlock = 256;

void check_range(uint32_t start, uint32_t end, uint32_t max_len) {
  if (start > end) QUOM_PANIC("assertion failed: start <= end");
  if (end > max_len) QUOM_PANIC("assertion failed: end <= max_len");
}

}  // namespace

ByteBlock::ByteBlock(uint32_t capacity)
    : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

ArenaByteSlice::ArenaByteSlice(std::shared_ptr<const ByteBlock> block, uint32_t start, uint32_t end)
    : block_(std::move(block)), start_(start), end_(end) {}

std::string_view ArenaByteSlice::bytes() const {
  if (!block_) return {};
  check_range(start_, end_, block_->capacity());
  return {block_->data() + start_, end_ - start_};
}

ArenaByteSlice ArenaByteSlice::slice(uint32_t from, uint32_t to) const {
  check_range(from, to, size());
  return ArenaByteSlice(block_, start_ + from, start_ + to);
}

AppendOnlyBytes::AppendOnlyBytes(uint32_t capacity)
    : block_(capacity == 0 ? nullptr : std::make_shared<ByteBlock>(capacity)) {}

void AppendOnlyBytes::push_to_new_block(std::string_view bytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t needed = uint64_t{len_} + bytes.size();
  if (needed > kMax) QUOM_PANIC("append-only buffer past 4 GiB");
  uint64_t grown =
      std::clamp<uint64_t>(uint64_t{capacity()} * 2, std::max<uint64_t>(needed, kMinBlock), kMax);
  auto block = std::make_shared<ByteBlock>(static_cast<uint32_t>(grown));
  if (len_ > 0) std::memcpy(block->data(), block_->data(), len_);
  block_ = std::move(block);
  std::memcpy(block_->data() + len_, bytes.data(), bytes.size());
  len_ = static_cast<uint32_t>(needed);
}

ArenaByteSlice AppendOnlyBytes::slice(uint32_t start, uint32_t end) const {
  check_range(start, end, len_);
  return ArenaByteSlice(block_, start, end);
}

AppendOnlyBytes AppendOnlyBytes::copy_prefix(uint32_t n) const {
  QUOM_CHECK(n <= len_);
  AppendOnlyBytes copy(n);
  if (n > 0) std::memcpy(copy.block_->data(), block_->data(), n);
  copy.len_ = n;
  return copy;
}

}  // namespace quom
