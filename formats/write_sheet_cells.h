// What the XLSX and ODS writers share in reading cells and columns. Internal to the writers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "engine/internal/sheet_decimal.h"
#include "engine/sheet.h"

namespace tessavant::formats::write {

// The column widths as stored, any finite number: an editor may store widths outside the range
// sheet::read keeps (a width below 1 hides the column on export).
inline std::map<uint32_t, double> stored_widths(const engine::sheet::Sheet& sheet) {
  std::map<uint32_t, double> out;
  std::optional<quom::api::QuomMap> widths = engine::sheet::child(sheet.map, "widths");
  if (!widths) return out;
  widths->handler().for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    const quom::QuomValue* value = entry.as_value();
    if (value == nullptr) return;
    const double* width = value->get_if<double>();
    if (width == nullptr || !std::isfinite(*width)) return;
    const std::optional<uint32_t> column = engine::sheet::internal::read_u32(key);
    if (!column || *column >= engine::sheet::Address::kColumns) return;
    out[*column] = *width;
  });
  return out;
}

// The whole of `source` as a decimal floating-point number ("42", "-1.5", "+2", ".5", "1e3");
// none for anything else. Infinities and NaN are no numbers here: neither file format can hold
// them in a number cell.
inline std::optional<double> decimal_source(std::string_view source) {
  if (source.size() > 1 && source.front() == '+' && source[1] != '-' && source[1] != '+') {
    source.remove_prefix(1);
  }
  double number = 0;
  const auto [end, ec] = std::from_chars(source.data(), source.data() + source.size(), number,
                                         std::chars_format::general);
  if (ec != std::errc() || end != source.data() + source.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// A Python formula: a source beginning with "=" that is neither literal text nor an Office formula.
// The files receive its calculated value, with its source in a note.
inline bool python_formula(const engine::sheet::Cell& cell) {
  return !cell.text && !cell.office_formula && cell.source.starts_with('=');
}

}  // namespace tessavant::formats::write
