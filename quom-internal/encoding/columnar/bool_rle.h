// BoolRleColumn: unsigned varint run lengths, alternately of false and of true values, starting
// with false (a column whose first value is true starts with a false run of length 0).
//
//   column   length*          varint, at most 1,000,000,000 each; no bytes for no values
//
// The writer writes no other zero length except to split a stretch longer than kMaxRunLength
// (length, 0, rest), which readers accept because they skip zero-length runs.
#pragma once

#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

class BoolRleEncoder {
 public:
  // `max_run` bounds every run; only tests pass anything but the readers' limit.
  explicit BoolRleEncoder(uint64_t max_run = kMaxRunLength) : max_run_(max_run) {}

  void append(bool v) {
    if (v != current_) {
      out_.varint_u64(count_);
      current_ = v;
      count_ = 0;
    } else if (count_ == max_run_) {
      out_.varint_u64(count_);
      out_.varint_u64(0);
      count_ = 0;
    }
    ++count_;
  }
  // The column's bytes; the encoder is left empty.
  Bytes finish() {
    if (count_ != 0) out_.varint_u64(count_);
    current_ = false;
    count_ = 0;
    return out_.take();
  }

 private:
  uint64_t max_run_;
  bool current_ = false;
  uint64_t count_ = 0;
  ByteWriter out_;
};

class BoolRleDecoder {
 public:
  // The bytes must outlive the decoder.
  explicit BoolRleDecoder(BytesView bytes) : r_(bytes) {}

  // The next value, or nullopt when the bytes end where a run length would start.
  ColumnarResult<std::optional<bool>> next() {
    while (remaining_ == 0) {
      if (r_.at_end()) return std::optional<bool>();
      uint64_t n = QUOM_TRY(r_.varint_u64());
      if (n > kMaxRunLength) {
        return err(ColumnarError::column_decode(run_too_long_text(n)));
      }
      current_ = !current_;
      remaining_ = n;
    }
    --remaining_;
    return std::optional<bool>(current_);
  }

  ColumnarResult<void> skip_rest() {
    remaining_ = 0;
    while (!r_.at_end()) {
      uint64_t n = QUOM_TRY(r_.varint_u64());
      if (n > kMaxRunLength) {
        return err(ColumnarError::column_decode(run_too_long_text(n)));
      }
    }
    return {};
  }

  // The bytes used so far: after the last run length read.
  size_t position() const { return r_.position(); }

 private:
  ByteReader r_;
  bool current_ = true;
  uint64_t remaining_ = 0;
};

}  // namespace quom
