// Writes and reads the position table laid out in position_arena.h.
#include "quom-internal/encoding/position_arena.h"

#include <algorithm>

#include "quom-internal/encoding/columnar/column_record.h"

namespace quom {
namespace {

QuomError position_error(std::string_view what) {
  return QuomError::DecodeError{"Decode position arena failed: " + std::string(what)};
}

constexpr std::string_view kTooLong = "positions too long for the table's size";

}  // namespace

Bytes PositionArena::encode(std::span<const BytesView> positions) {
  if (positions.empty()) return {};
  ColumnRecordWriter<RleColumn<uint64_t>, PlainColumn> w;
  BytesView prev;
  for (BytesView pos : positions) {
    size_t limit = std::min(prev.size(), pos.size());
    size_t common = static_cast<size_t>(
        std::mismatch(pos.begin(), pos.begin() + static_cast<ptrdiff_t>(limit), prev.begin())
            .first -
        pos.begin());
    w.push(common, pos.subspan(common));
    prev = pos;
  }
  return std::move(w).finish();
}

Result<std::vector<PositionDelta>, QuomError> PositionArena::decode(BytesView bytes) {
  auto rows = QUOM_TRY((decode_column_record<RleColumn<uint64_t>, PlainColumn>(bytes)));
  std::vector<PositionDelta> out;
  out.reserve(rows.size());
  for (const auto& [prefix, rest] : rows) out.push_back({prefix, rest});
  return out;
}

Result<std::vector<Bytes>, QuomError> PositionArena::try_parse_to_positions(
    std::span<const PositionDelta> rows) {
  // Each row costs its rest and a byte or more of the input; a long prefix repeated by run-length
  // rows would otherwise cost rows × prefix bytes.
  uint64_t input = 0;
  for (const PositionDelta& row : rows) input += 1 + row.rest.size();
  const uint64_t budget = kMaxPositionBytesFloor + kMaxPositionBytesPerInputByte * input;
  uint64_t built = 0;
  std::vector<Bytes> out;
  out.reserve(rows.size());
  auto over_budget = [&](uint64_t len) { return (built += len) > budget; };
  for (const PositionDelta& row : rows) {
    if (out.empty()) {
      if (row.common_prefix_length != 0)
        return err(position_error("first common prefix is nonzero"));
      built += row.rest.size();
      out.emplace_back(row.rest.begin(), row.rest.end());
      continue;
    }
    const Bytes& prev = out.back();
    if (row.common_prefix_length > prev.size()) {
      return err(position_error("common prefix out of range"));
    }
    size_t prefix = static_cast<size_t>(row.common_prefix_length);
    if (row.rest.size() > SIZE_MAX - prefix) return err(position_error("position length overflow"));
    if (over_budget(prefix + row.rest.size())) return err(position_error(kTooLong));
    Bytes pos;
    pos.reserve(prefix + row.rest.size());
    pos.insert(pos.end(), prev.begin(), prev.begin() + static_cast<ptrdiff_t>(prefix));
    pos.insert(pos.end(), row.rest.begin(), row.rest.end());
    out.push_back(std::move(pos));
  }
  return out;
}

}  // namespace quom
