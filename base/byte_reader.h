// ByteReader: reads the primitives that ByteWriter writes (see byte_writer.h for the layout) from a
// borrowed byte span with a moving position. Every read is checked and fails with a DecodeFailure
// rather than reading past the end; on failure the position is unspecified and the caller discards
// the reader (its own input is never changed).
#pragma once

#include <bit>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace quom {

enum class DecodeFailure : uint8_t {
  kUnexpectedEnd,
  kBadBool,
  kBadText,
  kBadOption,
  kBadVarint,
  kShape,
};

// The fixed text of each failure kind; format readers embed it in their own messages.
std::string_view decode_failure_text(DecodeFailure f);

template <class T>
using DecodeResult = Result<T, DecodeFailure>;

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(BytesView bytes);

class ByteReader {
 public:
  // The buffer must outlive the reader and every view it hands out.
  explicit ByteReader(BytesView input) : data_(input) {}
  explicit ByteReader(std::string_view input) : data_(as_bytes(input)) {}

  DecodeResult<uint8_t> u8() {
    if (pos_ >= data_.size()) return err(DecodeFailure::kUnexpectedEnd);
    return data_[pos_++];
  }
  // Exactly n raw bytes.
  DecodeResult<BytesView> take(size_t n) {
    if (n > remaining()) return err(DecodeFailure::kUnexpectedEnd);
    BytesView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  DecodeResult<uint32_t> varint_u32() { return read_varint<uint32_t, 5, 15>(); }
  DecodeResult<uint64_t> varint_u64() { return read_varint<uint64_t, 10, 1>(); }
  DecodeResult<u128> varint_u128() { return read_varint<u128, 19, 3>(); }
  DecodeResult<int32_t> varint_i32() {
    uint32_t u = QUOM_TRY(varint_u32());
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
  }
  DecodeResult<int64_t> varint_i64() {
    uint64_t u = QUOM_TRY(varint_u64());
    return static_cast<int64_t>((u >> 1) ^ (uint64_t{0} - (u & 1)));
  }
  DecodeResult<i128> varint_i128() {
    u128 u = QUOM_TRY(varint_u128());
    return static_cast<i128>((u >> 1) ^ (u128{0} - (u & 1)));
  }
  // A count, length or size (an unsigned 64-bit varint).
  DecodeResult<uint64_t> len() { return varint_u64(); }

  DecodeResult<bool> boolean() {
    uint8_t b = QUOM_TRY(u8());
    if (b > 1) return err(DecodeFailure::kBadBool);
    return b == 1;
  }
  // Reads an option tag: true when a value follows.
  DecodeResult<bool> option_tag() {
    uint8_t b = QUOM_TRY(u8());
    if (b > 1) return err(DecodeFailure::kBadOption);
    return b == 1;
  }
  // A length-prefixed UTF-8 text, borrowed from the input.
  DecodeResult<std::string_view> str() {
    BytesView b = QUOM_TRY(byte_string());
    if (!is_valid_utf8(b)) return err(DecodeFailure::kBadText);
    return as_chars(b);
  }
  // A length-prefixed byte string, borrowed from the input.
  DecodeResult<BytesView> byte_string() {
    uint64_t n = QUOM_TRY(len());
    if (n > remaining()) return err(DecodeFailure::kUnexpectedEnd);
    return take(static_cast<size_t>(n));
  }

  DecodeResult<double> f64() { return std::bit_cast<double>(QUOM_TRY(fixed_le(8))); }
  DecodeResult<double> f64_be() { return std::bit_cast<double>(QUOM_TRY(fixed_be(8))); }
  DecodeResult<uint16_t> u16_le() { return static_cast<uint16_t>(QUOM_TRY(fixed_le(2))); }
  DecodeResult<uint32_t> u32_le() { return static_cast<uint32_t>(QUOM_TRY(fixed_le(4))); }
  DecodeResult<uint64_t> u64_le() { return fixed_le(8); }
  DecodeResult<uint16_t> u16_be() { return static_cast<uint16_t>(QUOM_TRY(fixed_be(2))); }
  DecodeResult<uint32_t> u32_be() { return static_cast<uint32_t>(QUOM_TRY(fixed_be(4))); }
  DecodeResult<uint64_t> u64_be() { return fixed_be(8); }

  // How many elements to reserve for a sequence whose count was read from the input: never more
  // than fit in 1 MiB, and nothing when fewer bytes remain than the count.
  size_t reserve_hint(uint64_t count, size_t element_size) const {
    if (count > remaining()) return 0;
    size_t cap = kMaxReserveBytes / (element_size == 0 ? 1 : element_size);
    return static_cast<size_t>(count < cap ? count : cap);
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  BytesView rest() const { return data_.subspan(pos_); }
  BytesView input() const { return data_; }

  static constexpr size_t kMaxReserveBytes = 1 << 20;

 private:
  // The last byte a width allows may hold only the bits that are left (15, 1 or 3 at most), which
  // also means it ends the varint.
  template <class U, size_t kMaxBytes, uint8_t kLastByteMax>
  DecodeResult<U> read_varint() {
    U value = 0;
    for (size_t i = 0; i < kMaxBytes; ++i) {
      if (pos_ >= data_.size()) return err(DecodeFailure::kUnexpectedEnd);
      uint8_t byte = data_[pos_++];
      if (i + 1 == kMaxBytes && byte > kLastByteMax) return err(DecodeFailure::kBadVarint);
      value |= static_cast<U>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return err(DecodeFailure::kBadVarint);
  }
  DecodeResult<uint64_t> fixed_le(int width) {
    BytesView b = QUOM_TRY(take(static_cast<size_t>(width)));
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[static_cast<size_t>(i)];
    return v;
  }
  DecodeResult<uint64_t> fixed_be(int width) {
    BytesView b = QUOM_TRY(take(static_cast<size_t>(width)));
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b[static_cast<size_t>(i)];
    return v;
  }

  BytesView data_;
  size_t pos_ = 0;
};

// Reads a sequence: a u64 count, then `count` elements each read by `read_element(reader)`, which
// returns a DecodeResult<T>. Storage grows with the elements actually read, never with the count.
template <class T, class F>
DecodeResult<std::vector<T>> read_seq(ByteReader& r, F&& read_element) {
  uint64_t count = QUOM_TRY(r.len());
  std::vector<T> out;
  out.reserve(r.reserve_hint(count, sizeof(T)));
  for (uint64_t i = 0; i < count; ++i) out.push_back(QUOM_TRY(read_element(r)));
  return out;
}

}  // namespace quom
