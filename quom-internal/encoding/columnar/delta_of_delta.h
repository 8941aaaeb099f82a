// DeltaOfDeltaColumn: a bit-packed column for i64 and u32 values with regular steps (timestamps,
// Lamport times, counters).
//
//   offset 0  presence byte    0: no values; 1: a first value follows
//          1  first value      zig-zag varint, signed 64-bit (only when present)
//   next      bits-used byte   bits used in the last data byte, 1 to 8; 0 when no data follows
//   next      data             the codes of the second to last values, most significant bit of
//                              each byte first, the last byte padded with zero bits
//
// Each later value is coded by its delta-of-delta d = (v[i] - v[i-1]) - (v[i-1] - v[i-2]) (the
// difference before the second value counts as 0):
//
//   d                          prefix  field
//   0                          0       none
//   -63 .. 64                  10      7 bits,  d + 63
//   -255 .. 256                110     9 bits,  d + 255
//   -2,047 .. 2,048            1110    12 bits, d + 2,047
//   -1,048,575 .. 1,048,576    11110   21 bits, d + 1,048,575
//   otherwise                  11111   64 bits, d in two's complement
//
// No values is 00 00; the one value -1 is 01 01 00; 100, 100, 100 is 01 C8 01 02 00.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

// T is int64_t or uint32_t.
template <class T>
class DeltaOfDeltaEncoder {
 public:
  void append(T v);
  // The column's bytes, or the overflow error when a difference or a delta-of-delta did not fit a
  // signed 64-bit integer (the values after it were ignored). The encoder is left empty.
  ColumnarResult<Bytes> finish();

 private:
  void push_bits(uint64_t bits, int width);

  std::optional<int64_t> first_;
  int64_t prev_ = 0;
  int64_t prev_diff_ = 0;
  std::optional<ColumnarError> error_;
  Bytes data_;
  uint64_t bit_count_ = 0;
};

template <class T>
class DeltaOfDeltaDecoder {
 public:
  // Reads the presence byte, the first value and the bits-used byte. The bytes must outlive the
  // decoder. In an unframed read the data runs to the end of `bytes`; the reader takes only the
  // bits it needs.
  static ColumnarResult<DeltaOfDeltaDecoder> open(BytesView bytes);

  // The next value, or nullopt when no first value is stored or the data bits are used up. A code
  // cut short by the end of the bits is an error, and so is a u32 value out of its range.
  ColumnarResult<std::optional<T>> next();
  ColumnarResult<void> skip_rest();

  // The bytes used so far: up to the last data byte touched (a partly read byte counts), or up to
  // the bits-used byte while no code has been read.
  size_t position() const { return data_offset_ + static_cast<size_t>((bit_pos_ + 7) / 8); }

 private:
  DeltaOfDeltaDecoder() = default;
  std::optional<uint64_t> read_bits(int width);

  BytesView bytes_;
  size_t data_offset_ = 0;
  uint64_t bit_limit_ = 0;
  uint64_t bit_pos_ = 0;
  bool has_first_ = false;
  bool first_delivered_ = false;
  // The last value and difference: wrapping for i64 columns; exact (and in range) for u32.
  int64_t prev_ = 0;
  int64_t prev_diff_ = 0;
};

extern template class DeltaOfDeltaEncoder<int64_t>;
extern template class DeltaOfDeltaEncoder<uint32_t>;
extern template class DeltaOfDeltaDecoder<int64_t>;
extern template class DeltaOfDeltaDecoder<uint32_t>;

}  // namespace quom
