// RleColumn: a run-length column of u8, u32, u64 or i128 (the differences of a delta column).
//
//   column   run*                     nothing before, between or after the runs
//   run      header element           header h > 0: a repeat run, one element standing for h values
//          | header element{-h}       header h < 0: a literal run of -h elements
//   header   zig-zag varint, signed 64-bit, 0 < |h| <= 1,000,000,000
//   element  u8: one raw byte; u32/u64: unsigned varint; i128: zig-zag varint (at most 19 bytes)
//
// Every maximal stretch of two or more equal neighbours is one repeat run; the stretches between
// them are literal runs, which never hold two equal neighbours. A stretch longer than
// kMaxRunLength is split into runs that readers accept.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

// How one element of a run is written and read.
template <class T>
struct RleElement;
template <>
struct RleElement<uint8_t> {
  static void write(ByteWriter& w, uint8_t v) { w.u8(v); }
  static DecodeResult<uint8_t> read(ByteReader& r) { return r.u8(); }
};
template <>
struct RleElement<uint32_t> {
  static void write(ByteWriter& w, uint32_t v) { w.varint_u32(v); }
  static DecodeResult<uint32_t> read(ByteReader& r) { return r.varint_u32(); }
};
template <>
struct RleElement<uint64_t> {
  static void write(ByteWriter& w, uint64_t v) { w.varint_u64(v); }
  static DecodeResult<uint64_t> read(ByteReader& r) { return r.varint_u64(); }
};
template <>
struct RleElement<i128> {
  static void write(ByteWriter& w, i128 v) { w.varint_i128(v); }
  static DecodeResult<i128> read(ByteReader& r) { return r.varint_i128(); }
};

template <class T>
class RleEncoder {
 public:
  // `max_run` bounds every run; only tests pass anything but the readers' limit.
  explicit RleEncoder(uint64_t max_run = kMaxRunLength) : max_run_(max_run) {}

  void append(const T& v) {
    switch (state_) {
      case State::kEmpty:
        become_single(v);
        break;
      case State::kSingle:
        if (v == value_) {
          state_ = State::kRepeat;
          count_ = 2;
        } else {
          state_ = State::kLiteral;
          RleElement<T>::write(literal_, value_);
          count_ = 1;
          value_ = v;
        }
        break;
      case State::kRepeat:
        if (v == value_ && count_ < max_run_) {
          ++count_;
        } else {
          write_repeat();
          become_single(v);
        }
        break;
      case State::kLiteral:
        if (v == value_) {
          write_literal();
          state_ = State::kRepeat;
          count_ = 2;
        } else {
          RleElement<T>::write(literal_, value_);
          ++count_;
          value_ = v;
          if (count_ == max_run_) {
            write_literal();
            become_single(v);
          }
        }
        break;
    }
  }

  // The column's bytes; the encoder is left empty.
  Bytes finish() {
    switch (state_) {
      case State::kEmpty:
        break;
      case State::kSingle:
        out_.varint_i64(-1);
        RleElement<T>::write(out_, value_);
        break;
      case State::kRepeat:
        write_repeat();
        break;
      case State::kLiteral:
        RleElement<T>::write(literal_, value_);
        ++count_;
        write_literal();
        break;
    }
    state_ = State::kEmpty;
    return out_.take();
  }

 private:
  enum class State { kEmpty, kSingle, kRepeat, kLiteral };

  void become_single(const T& v) {
    state_ = State::kSingle;
    value_ = v;
  }
  void write_repeat() {
    out_.varint_i64(static_cast<int64_t>(count_));
    RleElement<T>::write(out_, value_);
  }
  void write_literal() {
    out_.varint_i64(-static_cast<int64_t>(count_));
    out_.raw(literal_.bytes());
    literal_.mutable_bytes().clear();
  }

  uint64_t max_run_;
  State state_ = State::kEmpty;
  // single: its value; repeat: the repeated value; literal: the pending value.
  T value_{};
  // repeat: the run length; literal: the number of elements already in literal_.
  uint64_t count_ = 0;
  ByteWriter literal_;
  ByteWriter out_;
};

// What a reader does with a run header that is not a well-formed varint: the eager record readers
// end the column there; the lazy row iterator and unframed reads report it.
enum class BadRunHeader { kFails, kEndsColumn };

// Reads the RleEncoder's bytes one value (or one stretch of equal values) at a time, keeping only
// the run in progress: a repeat run costs the same to read whatever its length.
template <class T>
class RleDecoder {
 public:
  struct Chunk {
    T value;
    uint64_t count;  // at least 1
  };

  // The bytes must outlive the decoder.
  explicit RleDecoder(BytesView bytes, BadRunHeader bad_header = BadRunHeader::kFails)
      : r_(bytes), bad_header_(bad_header) {}

  // The next value, or nullopt when the column has ended.
  ColumnarResult<std::optional<T>> next() {
    auto chunk = QUOM_TRY(next_chunk(1));
    if (!chunk) return std::optional<T>();
    return std::optional<T>(chunk->value);
  }

  // Up to `max` (at least 1) equal values at once: a whole repeat run, or one literal element.
  ColumnarResult<std::optional<Chunk>> next_chunk(uint64_t max) {
    if (remaining_ == 0) {
      if (ended_ || r_.at_end()) return std::optional<Chunk>();
      auto header = r_.varint_i64();
      if (!header.ok()) {
        if (bad_header_ == BadRunHeader::kFails) return err(ColumnarError(header.error()));
        ended_ = true;
        return std::optional<Chunk>();
      }
      int64_t h = *header;
      if (h == 0) return err(ColumnarError::column_decode(std::string(kZeroRunHeaderText)));
      if (h > static_cast<int64_t>(kMaxRunLength) || h < -static_cast<int64_t>(kMaxRunLength)) {
        // Taken in u64, where INT64_MIN has a magnitude too.
        const uint64_t count =
            h < 0 ? uint64_t{0} - static_cast<uint64_t>(h) : static_cast<uint64_t>(h);
        return err(ColumnarError::column_decode(run_too_long_text(count)));
      }
      literal_ = h < 0;
      remaining_ = static_cast<uint64_t>(literal_ ? -h : h);
      if (!literal_) value_ = QUOM_TRY(RleElement<T>::read(r_));
    }
    if (literal_) {
      T v = QUOM_TRY(RleElement<T>::read(r_));
      --remaining_;
      return std::optional<Chunk>(Chunk{v, 1});
    }
    uint64_t n = remaining_ < max ? remaining_ : max;
    remaining_ -= n;
    return std::optional<Chunk>(Chunk{value_, n});
  }

  // Checks the rest of the column without delivering it; a repeat run costs O(1).
  ColumnarResult<void> skip_rest() {
    while (QUOM_TRY(next_chunk(UINT64_MAX))) {
    }
    return {};
  }

  // The next value when it lies inside the run in progress and reads without a fault, with the
  // reader as it stands after it: a record's rows take most values so, without building a result
  // for each. False when next() must take it (a run header comes first, or the element does not
  // read). Nothing is consumed until take_peeked(`after`).
  [[gnu::always_inline]] bool peek_in_run(T& out, ByteReader& after) const {
    if (remaining_ == 0) return false;
    after = r_;
    if (!literal_) {
      out = value_;
      return true;
    }
    DecodeResult<T> v = RleElement<T>::read(after);
    if (!v.ok()) return false;
    out = *v;
    return true;
  }
  // Takes the value peek_in_run() answered. REQUIRES: `after` is what it gave, nothing read since.
  void take_peeked(const ByteReader& after) {
    r_ = after;
    --remaining_;
  }
  // peek_in_run() and take_peeked() in one.
  [[gnu::always_inline]] bool next_in_run(T& out) {
    ByteReader after = r_;
    if (!peek_in_run(out, after)) return false;
    take_peeked(after);
    return true;
  }

  // The bytes used so far: after the last element read (the rest of a repeat run cut short by an
  // unframed read is dropped).
  size_t position() const { return r_.position(); }

 private:
  ByteReader r_;
  BadRunHeader bad_header_;
  bool ended_ = false;
  bool literal_ = false;
  uint64_t remaining_ = 0;
  T value_{};
};

}  // namespace quom
