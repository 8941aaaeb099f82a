// ByteWriter: appends the compact encoding's primitives to one growing buffer.
//
//   unsigned ints   LEB128 varint, least significant 7-bit group first, shortest form
//   signed ints     zig-zag mapped ((n << 1) ^ (n >> (w - 1))), then the unsigned varint
//   f64             8-byte IEEE 754 bit pattern, little-endian (f64_be for column formats)
//   bool            one byte, 0 or 1
//   option tag      one byte, 0 absent or 1 present
//   text, bytes     u64 varint length, then the bytes
//   sequence, map   u64 varint count, then the elements (written by the caller)
//
// Writing into memory cannot fail.
#pragma once

#include <bit>
#include <cstring>
#include <string_view>

#include "base/bytes.h"

namespace quom {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(Bytes initial) : buf_(std::move(initial)) {}

  void u8(uint8_t v) { buf_.push_back(v); }
  void raw(BytesView bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  void raw(std::string_view bytes) { raw(as_bytes(bytes)); }

  void varint_u32(uint32_t v) { varint(v); }
  void varint_u64(uint64_t v) { varint(v); }
  void varint_u128(u128 v) { varint(v); }
  void varint_i32(int32_t v) {
    varint_u32((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
  }
  void varint_i64(int64_t v) {
    varint_u64((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }
  void varint_i128(i128 v) {
    varint_u128((static_cast<u128>(v) << 1) ^ static_cast<u128>(v >> 127));
  }
  // A count, length or size.
  void len(size_t n) { varint_u64(n); }

  void boolean(bool v) { u8(v ? 1 : 0); }
  void option_tag(bool present) { u8(present ? 1 : 0); }
  void str(std::string_view s) {
    len(s.size());
    raw(s);
  }
  void byte_string(BytesView b) {
    len(b.size());
    raw(b);
  }

  void f64(double v) { fixed_le(std::bit_cast<uint64_t>(v), 8); }
  void f64_be(double v) { fixed_be(std::bit_cast<uint64_t>(v), 8); }
  void u16_le(uint16_t v) { fixed_le(v, 2); }
  void u32_le(uint32_t v) { fixed_le(v, 4); }
  void u64_le(uint64_t v) { fixed_le(v, 8); }
  void u16_be(uint16_t v) { fixed_be(v, 2); }
  void u32_be(uint32_t v) { fixed_be(v, 4); }
  void u64_be(uint64_t v) { fixed_be(v, 8); }

  size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  const Bytes& bytes() const { return buf_; }
  Bytes& mutable_bytes() { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  // Assembled in a small stack buffer and appended once: one capacity check per varint.
  template <class U>
  void varint(U v) {
    uint8_t tmp[19];
    size_t n = 0;
    while (v >= 0x80) {
      tmp[n++] = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    tmp[n++] = static_cast<uint8_t>(v);
    buf_.insert(buf_.end(), tmp, tmp + n);
  }

  void fixed_le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void fixed_be(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  Bytes buf_;
};

}  // namespace quom
