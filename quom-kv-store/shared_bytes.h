// SharedBytes: an immutable byte string whose copies and slices share one buffer.
//
//   SharedBytes table(std::move(buffer));         // takes the buffer, no copy
//   SharedBytes value = table.slice(10, 20);      // shares it: O(1), no copy
//
// Values read from a store, the bytes of an imported table and the blocks decoded from it are all
// SharedBytes, so reads and scans hand out values without copying them. Copying costs one
// reference-count increment; the buffer is freed with its last slice.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "base/bytes.h"

namespace quom::kv {

class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(Bytes bytes) {
    if (bytes.empty()) return;
    auto owner = std::make_shared<const Bytes>(std::move(bytes));
    data_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
  }
  static SharedBytes copy_of(BytesView bytes) {
    return SharedBytes(Bytes(bytes.begin(), bytes.end()));
  }
  static SharedBytes copy_of(std::string_view text) { return copy_of(as_bytes(text)); }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  BytesView view() const { return {data_, size_}; }
  operator BytesView() const { return view(); }
  uint8_t operator[](size_t i) const { return data_[i]; }

  // The bytes [begin, end), sharing this buffer. REQUIRES: begin <= end <= size().
  SharedBytes slice(size_t begin, size_t end) const {
    SharedBytes out;
    if (begin == end) return out;
    out.owner_ = owner_;
    out.data_ = data_ + begin;
    out.size_ = end - begin;
    return out;
  }
  Bytes to_bytes() const { return Bytes(data_, data_ + size_); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  std::shared_ptr<const Bytes> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Byte-wise lexicographic order (unsigned bytes; on a common prefix the shorter is smaller).
inline int compare_bytes(BytesView a, BytesView b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline bool bytes_equal(BytesView a, BytesView b) {
  return compare_bytes(a, b) == 0;
}

// A transparent ordering for maps keyed by Bytes, so that BytesView lookups need no copy.
struct BytesLess {
  using is_transparent = void;
  bool operator()(BytesView a, BytesView b) const { return compare_bytes(a, b) < 0; }
};

}  // namespace quom::kv
