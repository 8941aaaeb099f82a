// AppendOnlyBytes: a byte buffer that only grows, and ArenaByteSlice, a shared view of a range of
// it. Bytes once appended never move or change: when the buffer outgrows its block it copies into
// a bigger one and carries on there, and slices cut earlier keep the old block alive. A slice
// therefore stays valid, unchanged, for as long as it lives, whatever becomes of its buffer.
//
//   AppendOnlyBytes text;
//   text.push("hello");
//   ArenaByteSlice hello = text.slice(0, 5);
//   text.push(" world");                // may move on to a new block; `hello` is unaffected
//
// Offsets are unsigned 32-bit: a buffer holds less than 4 GiB.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/panic.h"

namespace quom {

// One fixed-capacity block. Bytes below the owner's length are immutable; the owner appends
// above it while slices read below it, so readers and the writer never touch the same bytes.
class ByteBlock {
 public:
  explicit ByteBlock(uint32_t capacity);
  uint32_t capacity() const { return capacity_; }
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
  uint32_t capacity_;
};

class ArenaByteSlice {
 public:
  // An empty slice of no buffer.
  ArenaByteSlice() = default;

  uint32_t start() const { return start_; }
  uint32_t end() const { return end_; }
  uint32_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  std::string_view bytes() const;

  // True when both slices view the same block.
  bool same_buffer(const ArenaByteSlice& other) const { return block_ == other.block_; }
  // True when `next` views the same block and starts where this slice ends.
  bool can_merge(const ArenaByteSlice& next) const {
    return same_buffer(next) && end_ == next.start_;
  }
  // Extends this slice over `next`. REQUIRES: can_merge(next) (stops the process otherwise).
  void merge(const ArenaByteSlice& next) {
    QUOM_CHECK(can_merge(next));
    end_ = next.end_;
  }

  // Bytes [from, to) of this slice, over the same block. Stops the process unless
  // from <= to <= size().
  ArenaByteSlice slice(uint32_t from, uint32_t to) const;
  // Narrows this slice to its bytes [from, to) in place (no new reference to the block). Stops
  // the process unless from <= to <= size().
  void narrow(uint32_t from, uint32_t to) {
    QUOM_CHECK(from <= to && to <= size());
    end_ = start_ + to;
    start_ += from;
  }

 private:
  friend class AppendOnlyBytes;
  ArenaByteSlice(std::shared_ptr<const ByteBlock> block, uint32_t start, uint32_t end);

  std::shared_ptr<const ByteBlock> block_;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
};

class AppendOnlyBytes {
 public:
  AppendOnlyBytes() = default;
  // An empty buffer whose first block holds `capacity` bytes.
  explicit AppendOnlyBytes(uint32_t capacity);

  uint32_t size() const { return len_; }
  uint32_t capacity() const { return block_ ? block_->capacity() : 0; }

  // Appends `bytes`; amortised O(bytes). Stops the process past 4 GiB.
  void push(std::string_view bytes) {
    if (bytes.size() <= capacity() - len_) {  // no new block: the common, short append
      if (!bytes.empty()) copy_short(block_->data() + len_, bytes.data(), bytes.size());
      len_ += static_cast<uint32_t>(bytes.size());
      return;
    }
    push_to_new_block(bytes);
  }

  // Appends `bytes` and returns the slice of them: push() and slice(old size, size()) in one
  // step, without the slice's bound checks, for a keystroke's few bytes. REQUIRES: non-empty.
  ArenaByteSlice push_sliced(std::string_view bytes) {
    const uint32_t start = len_;
    if (bytes.size() <= capacity() - len_) {
      copy_short(block_->data() + len_, bytes.data(), bytes.size());
      len_ += static_cast<uint32_t>(bytes.size());
    } else {
      push_to_new_block(bytes);
    }
    return ArenaByteSlice(block_, start, len_);
  }

  // A slice of bytes [start, end). Stops the process unless start <= end <= size().
  ArenaByteSlice slice(uint32_t start, uint32_t end) const;

  // A new buffer holding a copy of the first `n` bytes, in a block of exactly that capacity.
  // REQUIRES: n <= size().
  AppendOnlyBytes copy_prefix(uint32_t n) const;

 private:
  // memcpy for n > 0, inline up to 16 bytes: a typed character is one to four, and a call to the
  // library's copy costs more than the copy.
  static void copy_short(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {  // two 8-byte words, overlapping when n < 16
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else {  // 1 to 3 bytes: the first, the middle and the last cover them
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  void push_to_new_block(std::string_view bytes);

  std::shared_ptr<ByteBlock> block_;
  uint32_t len_ = 0;
};

}  // namespace quom
