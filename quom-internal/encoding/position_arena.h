// PositionArena: a block's position table (sorted fractional indexes), prefix-compressed. Each
// PositionDelta row holds how many leading bytes the position shares with the one before it and
// the bytes after them; the rows are a column record of two columns:
//
//   common_prefix_length   RleColumn of u64 (the first row's is 0)
//   rest                   PlainColumn of byte strings
//
// Sorted positions share long prefixes, so the lengths form runs and the rests stay short:
// 80, 80 7F 80, 80 80 become (0, 80), (1, 7F 80), (1, 80).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"

namespace quom {

struct PositionDelta {
  uint64_t common_prefix_length = 0;
  BytesView rest;  // borrowed from the decoded bytes
};

// Real tables hold short keys that differ early, so their rebuilt size stays within a small
// multiple of the table's bytes.
inline constexpr uint64_t kMaxPositionBytesFloor = uint64_t{4} << 20;
inline constexpr uint64_t kMaxPositionBytesPerInputByte = 64;

struct PositionArena {
  // The record of `positions` in table order; no bytes at all for an empty table (a block then
  // leaves its positions section empty).
  static Bytes encode(std::span<const BytesView> positions);

  // The rows, borrowing from `bytes`. Column faults convert as column faults do (to_quom_error).
  static Result<std::vector<PositionDelta>, QuomError> decode(BytesView bytes);

  // The positions rebuilt in table order. Fails with DecodeError carrying "Decode position arena
  // failed: " and "first common prefix is nonzero", "common prefix out of range" (a prefix longer
  // than the position before it), "position length overflow" or "positions too long for the
  // table's size" (more than kMaxPositionBytesFloor plus kMaxPositionBytesPerInputByte times the
  // bytes the rows were read from).
  static Result<std::vector<Bytes>, QuomError> try_parse_to_positions(
      std::span<const PositionDelta> rows);
};

}  // namespace quom
