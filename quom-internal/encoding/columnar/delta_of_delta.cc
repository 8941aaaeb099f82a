// Writes and reads the layout described in delta_of_delta.h.
#include "quom-internal/encoding/columnar/delta_of_delta.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quom {
namespace {

// One row of the code table: the prefix (its bits and width), the field width and the offset
// added to d before it is stored.
struct CodeRow {
  uint64_t prefix;
  int prefix_width;
  int field_width;
  int64_t offset;
};
constexpr CodeRow kRows[] = {
    {0b10, 2, 7, 63},
    {0b110, 3, 9, 255},
    {0b1110, 4, 12, 2047},
    {0b11110, 5, 21, 1048575},
};
constexpr CodeRow kWideRow = {0b11111, 5, 64, 0};

bool fits_i64(i128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

}  // namespace

template <class T>
void DeltaOfDeltaEncoder<T>::append(T v) {
  if (error_) return;
  if (!first_) {
    first_ = static_cast<int64_t>(v);
    prev_ = static_cast<int64_t>(v);
    return;
  }
  i128 diff = static_cast<i128>(v) - prev_;
  i128 dod = diff - prev_diff_;
  if (!fits_i64(diff) || !fits_i64(dod)) {
    error_ = ColumnarError::overflow("delta-of-delta of " + std::to_string(v) +
                                     " does not fit a signed 64-bit integer");
    return;
  }
  prev_ = static_cast<int64_t>(v);
  prev_diff_ = static_cast<int64_t>(diff);
  int64_t d = static_cast<int64_t>(dod);
  if (d == 0) {
    push_bits(0, 1);
    return;
  }
  for (const CodeRow& row : kRows) {
    if (d >= -row.offset && d <= row.offset + 1) {
      push_bits(row.prefix, row.prefix_width);
      push_bits(static_cast<uint64_t>(d + row.offset), row.field_width);
      return;
    }
  }
  push_bits(kWideRow.prefix, kWideRow.prefix_width);
  push_bits(static_cast<uint64_t>(d), kWideRow.field_width);
}

template <class T>
void DeltaOfDeltaEncoder<T>::push_bits(uint64_t bits, int width) {
  while (width > 0) {
    int used = static_cast<int>(bit_count_ % 8);
    if (used == 0) data_.push_back(0);
    int take = std::min(8 - used, width);
    uint64_t chunk = (bits >> (width - take)) & ((uint64_t{1} << take) - 1);
    data_.back() |= static_cast<uint8_t>(chunk << (8 - used - take));
    width -= take;
    bit_count_ += static_cast<uint64_t>(take);
  }
}

template <class T>
ColumnarResult<Bytes> DeltaOfDeltaEncoder<T>::finish() {
  ByteWriter out;
  out.option_tag(first_.has_value());
  if (first_) out.varint_i64(*first_);
  int tail = static_cast<int>(bit_count_ % 8);
  out.u8(static_cast<uint8_t>(bit_count_ == 0 ? 0 : tail == 0 ? 8 : tail));
  out.raw(data_);
  std::optional<ColumnarError> error = std::move(error_);
  *this = DeltaOfDeltaEncoder();
  if (error) return err(std::move(*error));
  return out.take();
}

template <class T>
ColumnarResult<DeltaOfDeltaDecoder<T>> DeltaOfDeltaDecoder<T>::open(BytesView bytes) {
  DeltaOfDeltaDecoder d;
  d.bytes_ = bytes;
  ByteReader r(bytes);
  d.has_first_ = QUOM_TRY(r.option_tag());
  if (d.has_first_) d.prev_ = QUOM_TRY(r.varint_i64());
  auto bits_used = r.u8();
  if (!bits_used.ok()) {
    return err(ColumnarError::column_decode("delta-of-delta column lacks its bits-used byte"));
  }
  d.data_offset_ = r.position();
  uint64_t data_bytes = r.remaining();
  // The bits-used byte is trusted only as far as the bytes go.
  d.bit_limit_ = data_bytes == 0 ? 0 : std::min(8 * (data_bytes - 1) + *bits_used, 8 * data_bytes);
  return d;
}

template <class T>
std::optional<uint64_t> DeltaOfDeltaDecoder<T>::read_bits(int width) {
  if (bit_pos_ + static_cast<uint64_t>(width) > bit_limit_) return std::nullopt;
  uint64_t v = 0;
  while (width > 0) {
    int used = static_cast<int>(bit_pos_ % 8);
    int take = std::min(8 - used, width);
    uint8_t byte = bytes_[data_offset_ + static_cast<size_t>(bit_pos_ / 8)];
    uint64_t chunk = (byte >> (8 - used - take)) & ((1u << take) - 1);
    v = v << take | chunk;
    width -= take;
    bit_pos_ += static_cast<uint64_t>(take);
  }
  return v;
}

template <class T>
ColumnarResult<std::optional<T>> DeltaOfDeltaDecoder<T>::next() {
  constexpr bool kIsU32 = std::is_same_v<T, uint32_t>;
  auto out_of_range = [](i128 v) {
    return err(ColumnarError::column_decode("delta-of-delta value " + i128_to_string(v) +
                                            " does not fit an unsigned 32-bit integer"));
  };
  if (!has_first_) return std::optional<T>();
  if (!first_delivered_) {
    first_delivered_ = true;
    if (kIsU32 && (prev_ < 0 || prev_ > static_cast<int64_t>(UINT32_MAX)))
      return out_of_range(prev_);
    return std::optional<T>(static_cast<T>(prev_));
  }
  if (bit_pos_ == bit_limit_) return std::optional<T>();
  auto cut_short = [] {
    return err(ColumnarError::column_decode("delta-of-delta data ends inside a code"));
  };
  int64_t d = 0;
  if (*read_bits(1) == 1) {
    int ones = 0;
    while (ones < 4) {
      auto bit = read_bits(1);
      if (!bit) return cut_short();
      if (*bit == 0) break;
      ++ones;
    }
    const CodeRow& row = ones == 4 ? kWideRow : kRows[ones];
    auto field = read_bits(row.field_width);
    if (!field) return cut_short();
    d = static_cast<int64_t>(*field - static_cast<uint64_t>(row.offset));
  }
  if constexpr (kIsU32) {
    i128 diff = static_cast<i128>(prev_diff_) + d;
    i128 v = static_cast<i128>(prev_) + diff;
    if (v < 0 || v > static_cast<i128>(UINT32_MAX)) return out_of_range(v);
    prev_diff_ = static_cast<int64_t>(v - prev_);
    prev_ = static_cast<int64_t>(v);
  } else {
    uint64_t diff = static_cast<uint64_t>(prev_diff_) + static_cast<uint64_t>(d);
    prev_diff_ = static_cast<int64_t>(diff);
    prev_ = static_cast<int64_t>(static_cast<uint64_t>(prev_) + diff);
  }
  return std::optional<T>(static_cast<T>(prev_));
}

template <class T>
ColumnarResult<void> DeltaOfDeltaDecoder<T>::skip_rest() {
  while (QUOM_TRY(next())) {
  }
  return {};
}

template class DeltaOfDeltaEncoder<int64_t>;
template class DeltaOfDeltaEncoder<uint32_t>;
template class DeltaOfDeltaDecoder<int64_t>;
template class DeltaOfDeltaDecoder<uint32_t>;

}  // namespace quom
