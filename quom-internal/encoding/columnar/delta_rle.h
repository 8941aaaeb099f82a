// DeltaRleColumn: an RleColumn of i128 differences between successive values (the first value
// minus 0, then each value minus the one before it), for u32, i32, u64 and i64 values. A steady
// step such as 0, 1, 2, 3 becomes one repeat run.
//
// The reader keeps a running sum that saturates at the i128 limits and refuses a sum that does not
// fit the column's value type.
#pragma once

#include <limits>
#include <string>

#include "quom-internal/encoding/columnar/rle.h"

namespace quom {

template <class T>
class DeltaRleEncoder {
  static_assert(std::is_integral_v<T> && sizeof(T) >= 4 && sizeof(T) <= 8);

 public:
  // REQUIRES: max_run >= 2 (see RleEncoder).
  explicit DeltaRleEncoder(uint64_t max_run = kMaxRunLength) : rle_(max_run) {}

  void append(T v) {
    rle_.append(static_cast<i128>(v) - prev_);
    prev_ = v;
  }
  // The column's bytes; the encoder is left empty.
  Bytes finish() {
    prev_ = 0;
    return rle_.finish();
  }

 private:
  RleEncoder<i128> rle_;
  i128 prev_ = 0;
};

template <class T>
class DeltaRleDecoder {
  static_assert(std::is_integral_v<T> && sizeof(T) >= 4 && sizeof(T) <= 8);

 public:
  explicit DeltaRleDecoder(BytesView bytes, BadRunHeader bad_header = BadRunHeader::kFails)
      : rle_(bytes, bad_header) {}

  ColumnarResult<std::optional<T>> next() {
    auto chunk = QUOM_TRY(rle_.next_chunk(1));
    if (!chunk) return std::optional<T>();
    QUOM_TRY(advance(chunk->value, 1));
    return std::optional<T>(static_cast<T>(sum_));
  }

  // Checks the rest of the column in O(runs): within a repeat run the sums move monotonically
  // from one in-range value to its end, so checking the end checks every sum of the run.
  ColumnarResult<void> skip_rest() {
    while (auto chunk = QUOM_TRY(rle_.next_chunk(UINT64_MAX))) {
      QUOM_TRY(advance(chunk->value, chunk->count));
    }
    return {};
  }

  size_t position() const { return rle_.position(); }

  // As next() for a value inside the run in progress whose sum fits the value type; false, with
  // nothing consumed, when next() must take it (and meet the fault, if any).
  [[gnu::always_inline]] bool next_in_run(T& out) {
    i128 delta = 0;
    ByteReader after(BytesView{});
    if (!rle_.peek_in_run(delta, after)) return false;
    const i128 sum = saturating_add(sum_, delta);
    if (sum < static_cast<i128>(std::numeric_limits<T>::min()) ||
        sum > static_cast<i128>(std::numeric_limits<T>::max())) {
      return false;
    }
    rle_.take_peeked(after);
    sum_ = sum;
    out = static_cast<T>(sum);
    return true;
  }

 private:
  static constexpr i128 kMax = static_cast<i128>(~u128{0} >> 1);
  static constexpr i128 kMin = -kMax - 1;

  static i128 saturating_add(i128 a, i128 b) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return a + b;
  }
  // `n` <= kMaxRunLength, so only the product can leave the range.
  static i128 saturating_mul(i128 d, uint64_t n) {
    i128 k = static_cast<i128>(n);
    if (d > 0 && d > kMax / k) return kMax;
    if (d < 0 && d < kMin / k) return kMin;
    return d * k;
  }

  ColumnarResult<void> advance(i128 delta, uint64_t count) {
    sum_ = saturating_add(sum_, count == 1 ? delta : saturating_mul(delta, count));
    if (sum_ < static_cast<i128>(std::numeric_limits<T>::min()) ||
        sum_ > static_cast<i128>(std::numeric_limits<T>::max())) {
      return err(ColumnarError::column_decode("delta column sum " + i128_to_string(sum_) +
                                              " does not fit its value type"));
    }
    return {};
  }

  RleDecoder<i128> rle_;
  i128 sum_ = 0;
};

}  // namespace quom
