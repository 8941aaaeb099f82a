// Block compression of the sorted table: stored as is, or as one LZ4 frame.
//
// Frames written by `compress` (LZ4 Frame format):
//   magic 04 22 4D 18 | FLG 0x60 (version 01, independent blocks, no block or content checksum,
//   no content size, no dictionary id) | BD by the whole input's length: <= 64 KiB 0x40,
//   <= 256 KiB 0x50, else 0x70 (4 MiB) | header checksum byte | data blocks of at most that size,
//   compressed, or stored with the size word's high bit set when compressing does not shrink them |
//   end mark 00 00 00 00.
// `decompress` reads any run of frames: standard frames (their declared checksums and content size
// are verified), skippable frames and legacy frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"

namespace quom::kv {

// The compression of one stored block; the byte value is the low bits of the index flags.
enum class CompressionType : uint8_t {
  kNone = 0,
  kLz4 = 1,
};

// "None" or "LZ4".
std::string_view debug_text(CompressionType type);

// Appends `data` to `out`, as is or as one LZ4 frame.
void compress(Bytes& out, BytesView data, CompressionType type);

// No limit on the decoded size.
inline constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// Appends the decoded `data` to `out`. Decoding stops with a DecodeError as soon as more than
// `max_size` bytes would be produced, so crafted frames cannot make it allocate more than that.
// Any other failure is a DecodeError with the decoder's description of it.
Result<void, QuomError> decompress(Bytes& out, BytesView data, CompressionType type,
                                   size_t max_size = kUnlimited);

}  // namespace quom::kv
