// ColumnarError: how the column codec reports a fault.
//
// The kinds reach callers as different QuomErrors (to_quom_error below):
//   kColumnDecode  a column's own decoder refused its bytes: a zero or oversized run header, a
//   value
//                  that does not fit the column's type, a missing bits-used byte, too few values
//                  for an unframed read;
//   kOverflow      a delta-of-delta write whose difference does not fit 64 bits;
//   kCompact       the compact decoding under the columns failed (input ending inside a varint or
//                  a byte string, a malformed varint, a bad presence byte, a field or column count
//                  that is too small), and every fault an eager record reader met in a column.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/byte_reader.h"
#include "quom-common/error.h"

namespace quom {

enum class ColumnarErrorKind : uint8_t {
  kColumnDecode,
  kOverflow,
  kCompact,
};

struct ColumnarError {
  ColumnarErrorKind kind = ColumnarErrorKind::kCompact;
  std::string message;

  ColumnarError() = default;
  ColumnarError(ColumnarErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
  // A compact-decoding fault carries the decoder's fixed text; implicit so that QUOM_TRY lifts
  // byte-reader failures inside column code.
  ColumnarError(DecodeFailure f)  // NOLINT(google-explicit-constructor)
      : kind(ColumnarErrorKind::kCompact), message(decode_failure_text(f)) {}

  static ColumnarError column_decode(std::string m) {
    return {ColumnarErrorKind::kColumnDecode, std::move(m)};
  }
  static ColumnarError overflow(std::string m) {
    return {ColumnarErrorKind::kOverflow, std::move(m)};
  }

  // Lets QUOM_TRY pass a column fault out of a function that returns Result<T, QuomError>.
  operator QuomError() const;  // NOLINT(google-explicit-constructor)

  friend bool operator==(const ColumnarError&, const ColumnarError&) = default;
};

// kColumnDecode and kOverflow become DecodeError carrying "Failed to decode Columnar: " and the
// message; kCompact becomes Unknown carrying the message.
QuomError to_quom_error(const ColumnarError& e);

std::ostream& operator<<(std::ostream& os, const ColumnarError& e);

template <class T>
using ColumnarResult = Result<T, ColumnarError>;

// Run headers and boolean run lengths above this are refused by every reader; writers split longer
// stretches so that what they write always reads back.
inline constexpr uint64_t kMaxRunLength = 1'000'000'000;

// The run-length readers' descriptions of a refused run header or run length; they travel inside
// state decoding errors, so their wording is fixed.
inline constexpr std::string_view kZeroRunHeaderText = "Invalid count";
inline std::string run_too_long_text(uint64_t count) {
  return "decode Rle count is too large : " + std::to_string(count);
}

}  // namespace quom
