// The 22-byte header every blob starts with, its writer and the import side's check of it.
//
//   offset  size  field
//   0       4     magic "quom"
//   4       12    zero (modes 1 and 2: the first 12 bytes of the MD5 digest of [20, end))
//   16      4     xxHash32 of [20, end), seed "QUOM" read little-endian, stored little-endian
//                 (modes 1 and 2: the last 4 bytes of the MD5 digest)
//   20      2     the mode, a big-endian u16; the writer's byte 20 is always 0
//   22      rest  the body of the mode
//
//   Result<Bytes, QuomEncodeError> blob = encode_with_capacity(
//       BlobMode::kFastUpdates, kBlobHeaderSize, [&](Bytes& out) { ...; return ok(); });
//   Result<ParsedBlob, QuomError> parsed = parse_blob_header(*blob);  // parsed->body views *blob
//
// The mode and checksum cover [20, end), so changing the magic-free area [4, 16) of a mode-3 or
// mode-4 blob changes nothing on import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"

namespace quom {

inline constexpr size_t kBlobHeaderSize = 22;
inline constexpr uint8_t kBlobMagic[4] = {'q', 'u', 'o', 'm'};

// The mode numbers are on the wire: they never change.
enum class BlobMode : uint16_t {
  kDeprecatedUpdates = 1,
  kDeprecatedSnapshot = 2,
  kFastSnapshot = 3,
  kFastUpdates = 4,
  kAuto = 255,
};

// The mode's wire number, from the table in blob_header.cc.
uint16_t blob_mode_number(BlobMode mode);
// The mode of a wire number; none for a number no mode has.
std::optional<BlobMode> blob_mode_from_number(uint16_t number);
// "DeprecatedUpdates", "DeprecatedSnapshot", "FastSnapshot", "FastUpdates", "Auto".
std::string debug_string(BlobMode mode);

// A blob that passed the header check: its mode (1 to 4) and its body, a view into the blob.
struct ParsedBlob {
  BlobMode mode = BlobMode::kFastUpdates;
  BytesView body;
};

using BodyWriter = std::function<Result<void, QuomEncodeError>(Bytes&)>;

// Writes the header for `mode`, runs `write_body` to append the body, then stores the checksum.
// `capacity` bytes are reserved up front. The body writer's error is the result.
// REQUIRES: mode is below 256 and not kAuto (stops the process otherwise).
Result<Bytes, QuomEncodeError> encode_with_capacity(BlobMode mode, size_t capacity,
                                                    const BodyWriter& write_body);

// The import side's check, in this order:
//   fewer than 22 bytes      DecodeError "Invalid import data"
//   magic not "quom"         DecodeError "Invalid magic bytes"
//   mode 255                 DecodeError "Invalid import mode `Auto` in encoded blob"
//   mode not 1 to 4          IncompatibleFutureEncodingError carrying the mode
//   checksum mismatch        DecodeChecksumMismatchError (xxHash32 for modes 3 and 4, MD5 over
//                            [4, 20) for modes 1 and 2)
// The result's body views `blob`, which must outlive it.
Result<ParsedBlob, QuomError> parse_blob_header(BytesView blob);

}  // namespace quom
