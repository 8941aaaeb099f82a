// Numbers of the sorted table format that the writer and the reader share. They are on the wire:
// tables travel inside document snapshots, so none of them may change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace quom::kv {

inline constexpr uint8_t kMagic[4] = {'Q', 'U', 'O', 'M'};
inline constexpr uint8_t kFormatVersion = 0;
inline constexpr size_t kHeaderSize = 5;  // magic and version

// Every checksum is xxHash32 seeded with the magic read as a little-endian u32.
inline constexpr uint32_t kChecksumSeed = 0x4D4F5551;
uint32_t checksum(BytesView bytes);

// Index flags: bit 7 marks a large block, the low bits hold the compression type.
inline constexpr uint8_t kLargeFlag = 0x80;
inline constexpr uint8_t kCompressionMask = 0x7F;

// u16 fields bound keys, data regions and entry counts.
inline constexpr size_t kMaxKeySize = 65535;
inline constexpr size_t kMaxDataSize = 65535;
inline constexpr size_t kMaxEntries = 65535;
inline constexpr size_t kMaxSharedPrefix = 255;
// The largest normal block body: a full data region, 65,535 offsets and the count.
inline constexpr size_t kMaxNormalBodySize = kMaxDataSize + 2 * kMaxEntries + 2;  // 196,607
// The largest value one large block may decode to, whatever its stored length.
inline constexpr size_t kMaxLargeBodySize = size_t{1} << 30;

inline constexpr uint32_t kMaxBlocks = 10'000'000;
// The smallest index entry: offset, key length and flags.
inline constexpr size_t kMinIndexEntrySize = 7;

}  // namespace quom::kv
