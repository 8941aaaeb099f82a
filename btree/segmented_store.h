// SegmentedStore<T>: an indexed, append-only store whose elements never move, and whose
// segments a copy may share until either side writes to them.
//
// Elements live in segments of 1, 2, 4, ... up to 2^kMaxBits elements, then in segments of
// 2^kMaxBits each. Growing allocates one new segment and copies nothing, so a large tree grows
// without the copy and page-fault spike of a reallocating vector, holds at most one partly used
// segment (a small tree at most half its storage unused), and element addresses stay valid for
// the store's life. Indexing costs one bit-width computation and one extra load.
//
// With kGrowsInPlace, every segment holds 2^kMaxBits elements but the first, which starts at one
// and doubles until it is full, moving its elements: indexing is then a shift and a mask, and
// element addresses hold only until the next emplace_back (the tree's nodes, which nothing
// outside the tree sees).
//
// With kMayShare, share() makes a copy in O(segments) that holds the same segments, each counted by
// an atomic reference count. A store that took part in a share copies a segment the first time it
// writes to it while the other holder still has it (write access: the non-const operator[] and
// emplace_back), so an edit copies only the segments it touches, and a store frees only the
// segments it alone holds. The holders may then be used on different threads: a shared segment
// is only read. In such a store an element's address holds only until the store's next write to
// that segment; a store never shared keeps every address for its life.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace quom::btree {

template <class T, unsigned kMaxBits = 13, bool kGrowsInPlace = false, bool kMayShare = false>
class SegmentedStore {
 public:
  SegmentedStore() = default;
  // A private copy of every element.
  SegmentedStore(const SegmentedStore& o) {
    for (uint32_t i = 0; i < o.size_; ++i) emplace_back(o[i]);
  }
  SegmentedStore(SegmentedStore&& o) noexcept
      : segments_(std::move(o.segments_)),
        size_(std::exchange(o.size_, 0)),
        first_capacity_(std::exchange(o.first_capacity_, 0)),
        shared_(o.shared_.exchange(false, std::memory_order_relaxed)) {
    o.segments_.clear();
  }
  SegmentedStore& operator=(SegmentedStore o) noexcept {
    swap(o);
    return *this;
  }
  ~SegmentedStore() { clear(); }

  // The same elements, holding this store's segments until one side writes to them.
  SegmentedStore share() const requires kMayShare {
    SegmentedStore copy;
    if (size_ == 0) return copy;
    copy.segments_ = segments_;
    for (T* segment : segments_) header(segment)->refs.fetch_add(1, std::memory_order_relaxed);
    copy.size_ = size_;
    copy.first_capacity_ = first_capacity_;
    copy.shared_.store(true, std::memory_order_relaxed);
    shared_.store(true, std::memory_order_relaxed);
    return copy;
  }

  uint32_t size() const { return size_; }

  // Write access: the segment becomes this store's own first. Inlined always: it sits on every
  // step of a tree's climbs and descents.
  [[gnu::always_inline]] T& operator[](uint32_t i) {
    const auto [s, k] = locate(i);
    if (may_be_shared()) [[unlikely]]
      own(s);
    return segments_[s][k];
  }
  [[gnu::always_inline]] const T& operator[](uint32_t i) const {
    const auto [s, k] = locate(i);
    return segments_[s][k];
  }
  // Write access with no check, to an element whose segment an earlier write access made this
  // store's own since it last shared: a loop over a few elements checks them once first.
  [[gnu::always_inline]] T& owned(uint32_t i) {
    const auto [s, k] = locate(i);
    return segments_[s][k];
  }

  // Whether a segment may be held by another store too: never without kMayShare, so that a store
  // that cannot share pays nothing for it.
  bool may_be_shared() const {
    if constexpr (kMayShare) return shared_.load(std::memory_order_relaxed);
    return false;
  }

  // Constructs a new last element from `args` and returns its index.
  template <class... Args>
  uint32_t emplace_back(Args&&... args) {
    QUOM_CHECK(size_ < UINT32_MAX - 1);
    const auto [s, k] = locate(size_);
    if (s == segments_.size()) {
      if (s == 0) first_capacity_ = 1;
      segments_.push_back(allocate(segment_size(s)));
    } else if (kGrowsInPlace && s == 0 && k == first_capacity_) {
      grow_first();
    } else if (may_be_shared()) [[unlikely]] {
      own(s);
    }
    std::construct_at(segments_[s] + k, std::forward<Args>(args)...);
    return size_++;
  }

  void clear() {
    for (size_t s = 0; s < segments_.size(); ++s) release(s);
    segments_.clear();
    size_ = 0;
    first_capacity_ = 0;
    shared_.store(false, std::memory_order_relaxed);
  }

  size_t capacity_bytes() const {
    size_t n = 0;
    for (size_t s = 0; s < segments_.size(); ++s) n += segment_size(s);
    return n * sizeof(T) + segments_.capacity() * sizeof(T*);
  }

  void swap(SegmentedStore& o) noexcept {
    segments_.swap(o.segments_);
    std::swap(size_, o.size_);
    std::swap(first_capacity_, o.first_capacity_);
    const bool mine = shared_.load(std::memory_order_relaxed);
    shared_.store(o.shared_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    o.shared_.store(mine, std::memory_order_relaxed);
  }

 private:
  static constexpr uint32_t kMax = uint32_t{1} << kMaxBits;
  static constexpr uint32_t kDoublingEnd = 2 * kMax - 1;  // indexes held by doubling segments

  // Sits right before a segment's first element.
  struct Header {
    std::atomic<uint32_t> refs{1};
  };
  static constexpr size_t kAlign = std::max(alignof(T), alignof(Header));
  static constexpr size_t kHeaderBytes = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;

  static Header* header(T* segment) {
    return reinterpret_cast<Header*>(reinterpret_cast<std::byte*>(segment) - kHeaderBytes);
  }
  static T* allocate(uint32_t count) {
    auto* raw = static_cast<std::byte*>(
        ::operator new (kHeaderBytes + sizeof(T) * count, std::align_val_t{kAlign}));
    std::construct_at(reinterpret_cast<Header*>(raw));
    return reinterpret_cast<T*>(raw + kHeaderBytes);
  }
  static void deallocate(T* segment) {
    ::operator delete (reinterpret_cast<std::byte*>(segment) - kHeaderBytes,
                       std::align_val_t{kAlign});
  }
  [[gnu::always_inline]] static std::pair<size_t, uint32_t> locate(uint32_t i) {
    if constexpr (kGrowsInPlace) return {i >> kMaxBits, i & (kMax - 1)};
    if (i < kDoublingEnd) {
      const unsigned s = std::bit_width(i + 1) - 1;
      return {s, i + 1 - (uint32_t{1} << s)};
    }
    const uint32_t r = i - kDoublingEnd;
    return {kMaxBits + 1 + r / kMax, r % kMax};
  }
  uint32_t segment_size(size_t s) const {
    if constexpr (kGrowsInPlace) return s == 0 && first_capacity_ != 0 ? first_capacity_ : kMax;
    return s <= kMaxBits ? uint32_t{1} << s : kMax;
  }
  static uint32_t segment_start(size_t s) {
    if constexpr (kGrowsInPlace) return static_cast<uint32_t>(s) << kMaxBits;
    return s <= kMaxBits ? (uint32_t{1} << s) - 1
                         : kDoublingEnd + static_cast<uint32_t>(s - kMaxBits - 1) * kMax;
  }
  // Elements constructed in segment `s`: every holder appends only to a segment of its own, so
  // all holders of a segment agree on it.
  uint32_t used(size_t s) const { return std::min(segment_size(s), size_ - segment_start(s)); }

  // Makes segment `s` this store's alone, copying it while another store holds it too. The
  // acquire pairs with the other holder's release, so its reads of the segment are over.
  [[gnu::noinline]] void own(size_t s) {
    T* segment = segments_[s];
    if (header(segment)->refs.load(std::memory_order_acquire) == 1) return;
    T* copy = allocate(segment_size(s));
    const uint32_t n = used(s);
    for (uint32_t k = 0; k < n; ++k) std::construct_at(copy + k, std::as_const(segment[k]));
    release(s);
    segments_[s] = copy;
  }
  // Doubles the full first segment (kGrowsInPlace), into a new one that is this store's own.
  void grow_first() {
    T* old = segments_[0];
    T* grown = allocate(first_capacity_ * 2);
    const bool alone = header(old)->refs.load(std::memory_order_acquire) == 1;
    for (uint32_t k = 0; k < first_capacity_; ++k) {
      if (alone) {
        std::construct_at(grown + k, std::move(old[k]));
      } else {
        std::construct_at(grown + k, std::as_const(old[k]));
      }
    }
    release(0);
    segments_[0] = grown;
    first_capacity_ *= 2;
  }
  // Gives up this store's hold on segment `s`, destroying it when that was the last.
  void release(size_t s) {
    T* segment = segments_[s];
    if (header(segment)->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const uint32_t n = used(s);
    for (uint32_t k = 0; k < n; ++k) std::destroy_at(segment + k);
    std::destroy_at(header(segment));
    deallocate(segment);
  }

  std::vector<T*> segments_;
  uint32_t size_ = 0;
  uint32_t first_capacity_ = 0;  // kGrowsInPlace: the first segment's, 0 without one
  // Whether some segment may be held by another store too; never reset while the store lives,
  // since the other holder lets go without telling. Set by share() on a const source, and read
  // only by this store's writes, which the owner's lock orders after it.
  mutable std::atomic<bool> shared_{false};
};

// A plain vector under SegmentedStore's interface, for stores that never share: one multiply-add
// per index, and addresses that hold until the next emplace_back.
template <class T>
class VectorStore {
 public:
  uint32_t size() const { return static_cast<uint32_t>(elems_.size()); }
  T& operator[](uint32_t i) { return elems_[i]; }
  const T& operator[](uint32_t i) const { return elems_[i]; }
  T& owned(uint32_t i) { return elems_[i]; }
  bool may_be_shared() const { return false; }
  uint32_t emplace_back() {
    elems_.emplace_back();
    return size() - 1;
  }
  void clear() { std::vector<T>().swap(elems_); }
  size_t capacity_bytes() const { return elems_.capacity() * sizeof(T); }
  void swap(VectorStore& o) noexcept { elems_.swap(o.elems_); }

 private:
  std::vector<T> elems_;
};

}  // namespace quom::btree
