// Plain columns: the compact encoding of a sequence, element after element.
//
//   PlainColumn       count element{count}   count: unsigned varint; element: varint length, bytes
//   PlainSizeColumn   count value{count}     count: unsigned varint; value: unsigned varint (u64)
//
// The decoders read one element at a time and reserve nothing, so a forged count costs nothing
// until the elements are actually there.
#pragma once

#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

// How one element of a plain column is written and read.
struct PlainBytesElement {
  using Value = BytesView;  // borrowed from the input
  static void write(ByteWriter& w, BytesView v) { w.byte_string(v); }
  static auto read(ByteReader& r) { return r.byte_string(); }
};
struct PlainSizeElement {
  using Value = uint64_t;
  static void write(ByteWriter& w, uint64_t v) { w.varint_u64(v); }
  static auto read(ByteReader& r) { return r.varint_u64(); }
};

template <class Element>
class PlainEncoder {
 public:
  void append(typename Element::Value v) {
    Element::write(body_, v);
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

template <class Element>
class PlainDecoder {
 public:
  using Value = typename Element::Value;
  // The bytes must outlive the decoder and any views it returns.
  explicit PlainDecoder(BytesView bytes) : r_(bytes) {}

  ColumnarResult<std::optional<Value>> next() {
    if (!count_read_) {
      remaining_ = QUOM_TRY(r_.len());
      count_read_ = true;
    }
    if (remaining_ == 0) return std::optional<Value>();
    Value v = QUOM_TRY(Element::read(r_));
    --remaining_;
    return std::optional<Value>(v);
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

using PlainBytesEncoder = PlainEncoder<PlainBytesElement>;
using PlainBytesDecoder = PlainDecoder<PlainBytesElement>;
using PlainSizeEncoder = PlainEncoder<PlainSizeElement>;
using PlainSizeDecoder = PlainDecoder<PlainSizeElement>;

}  // namespace quom
