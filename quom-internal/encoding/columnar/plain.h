// PlainColumn of byte strings: the compact encoding of a sequence.
//
//   column   count element{count}     count: unsigned varint; element: varint length, bytes
#pragma once

#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

class PlainBytesEncoder {
 public:
  void append(BytesView v) {
    body_.byte_string(v);
    ++count_;
  }
  // The column's bytes; the encoder is left empty.
  Bytes finish() {
    ByteWriter out;
    out.len(count_);
    out.raw(body_.bytes());
    body_.mutable_bytes().clear();
    count_ = 0;
    return out.take();
  }

 private:
  ByteWriter body_;
  size_t count_ = 0;
};

// Reads the elements one at a time, borrowing them from the input, so a forged count costs
// nothing until elements are actually there.
class PlainBytesDecoder {
 public:
  // The bytes must outlive the decoder and the views it returns.
  explicit PlainBytesDecoder(BytesView bytes) : r_(bytes) {}

  ColumnarResult<std::optional<BytesView>> next() {
    if (!count_read_) {
      remaining_ = QUOM_TRY(r_.len());
      count_read_ = true;
    }
    if (remaining_ == 0) return std::optional<BytesView>();
    BytesView b = QUOM_TRY(r_.byte_string());
    --remaining_;
    return std::optional<BytesView>(b);
  }
  ColumnarResult<void> skip_rest() {
    while (QUOM_TRY(next())) {
    }
    return {};
  }
  size_t position() const { return r_.position(); }

 private:
  ByteReader r_;
  bool count_read_ = false;
  uint64_t remaining_ = 0;
};

}  // namespace quom
