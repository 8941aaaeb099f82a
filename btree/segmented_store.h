// SegmentedStore<T>: an indexed, append-only store whose elements never move.
//
// Elements live in segments of 1, 2, 4, ... up to 2^kMaxBits elements, then in segments of
// 2^kMaxBits each. Growing allocates one new segment and copies nothing, so a large tree grows
// without the copy and page-fault spike of a reallocating vector, holds at most one partly used
// segment (a small tree at most half its storage unused), and element addresses stay valid for
// the store's life. Indexing costs one bit-width computation and one extra load.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace quom::btree {

template <class T, unsigned kMaxBits = 13>
class SegmentedStore {
 public:
  SegmentedStore() = default;
  SegmentedStore(const SegmentedStore& o) {
    for (uint32_t i = 0; i < o.size_; ++i) emplace_back(o[i]);
  }
  SegmentedStore(SegmentedStore&& o) noexcept
      : segments_(std::move(o.segments_)), size_(std::exchange(o.size_, 0)) {
    o.segments_.clear();
  }
  SegmentedStore& operator=(SegmentedStore o) noexcept {
    swap(o);
    return *this;
  }
  ~SegmentedStore() { clear(); }

  uint32_t size() const { return size_; }

  T& operator[](uint32_t i) {
    const auto [s, k] = locate(i);
    return segments_[s][k];
  }
  const T& operator[](uint32_t i) const {
    const auto [s, k] = locate(i);
    return segments_[s][k];
  }

  // Constructs a new last element from `args` and returns its index.
  template <class... Args>
  uint32_t emplace_back(Args&&... args) {
    QUOM_CHECK(size_ < UINT32_MAX - 1);
    const auto [s, k] = locate(size_);
    if (s == segments_.size()) {
      segments_.push_back(static_cast<T*>(
          ::operator new (sizeof(T) * segment_size(s), std::align_val_t{alignof(T)})));
    }
    std::construct_at(segments_[s] + k, std::forward<Args>(args)...);
    return size_++;
  }

  void clear() {
    for (uint32_t i = 0; i < size_; ++i) std::destroy_at(&(*this)[i]);
    for (T* segment : segments_) ::operator delete (segment, std::align_val_t{alignof(T)});
    segments_.clear();
    size_ = 0;
  }

  size_t capacity_bytes() const {
    size_t n = 0;
    for (size_t s = 0; s < segments_.size(); ++s) n += segment_size(s);
    return n * sizeof(T) + segments_.capacity() * sizeof(T*);
  }

  void swap(SegmentedStore& o) noexcept {
    segments_.swap(o.segments_);
    std::swap(size_, o.size_);
  }

 private:
  static constexpr uint32_t kMax = uint32_t{1} << kMaxBits;
  static constexpr uint32_t kDoublingEnd = 2 * kMax - 1;  // indexes held by doubling segments

  static std::pair<size_t, uint32_t> locate(uint32_t i) {
    if (i < kDoublingEnd) {
      const unsigned s = std::bit_width(i + 1) - 1;
      return {s, i + 1 - (uint32_t{1} << s)};
    }
    const uint32_t r = i - kDoublingEnd;
    return {kMaxBits + 1 + r / kMax, r % kMax};
  }
  static uint32_t segment_size(size_t s) { return s <= kMaxBits ? uint32_t{1} << s : kMax; }

  std::vector<T*> segments_;
  uint32_t size_ = 0;
};

}  // namespace quom::btree
