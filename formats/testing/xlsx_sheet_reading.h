// What the scan of an XLSX sheet part's text and the walk of the parsed part tell a cell reader,
// written down so that the two can be compared: the hooks' calls in order, the styles and the
// sheet features. For the scan's tests and fuzz target.
//
//   auto scanned = xlsx_sheet_reading::scan(text, /*stop_at=*/0);
//   auto walked = xlsx_sheet_reading::walk(text, 0);
//   if (scanned) EXPECT_EQ(*scanned, walked.value());
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/read.h"
#include "formats/workbook.h"
#include "formats/workbook_sheets.h"
#include "formats/xlsx_sheet_scan.h"
#include "formats/xlsx_sheet_walk.h"

namespace tessavant::formats::xlsx_sheet_reading {

struct Reading {
  std::string calls;  // a line per hook call
  std::vector<std::pair<engine::sheet::Address, uint32_t>> styled;
  std::vector<std::string> widths;  // as text, so that unset widths (NAN) compare equal
  std::vector<std::string> warnings;

  friend bool operator==(const Reading&, const Reading&) = default;
};

// Hooks that write their calls into `calls`, the `stop_at`-th call (from 1; 0 for none) ending
// the reading.
struct Recorder {
  std::string& calls;
  uint64_t stop_at;
  uint64_t made = 0;

  static std::string text(const std::optional<std::string_view>& v) {
    return v ? "'" + std::string(*v) + "'" : std::string("-");
  }
  bool go_on() { return ++made != stop_at; }
  bool row(std::optional<std::string_view> r) {
    calls += "row " + text(r) + "\n";
    return go_on();
  }
  bool cell(const read::XlsxCellParts& c) {
    calls += "cell " + text(c.r) + " at " +
             (c.at ? engine::sheet::to_string(*c.at) : std::string("-")) + " t " + text(c.t) +
             " v " + text(c.v);
    if (c.f) calls += " f " + text(c.f->text) + " " + text(c.f->t) + " " + text(c.f->si);
    if (c.is) calls += " is";
    calls += "\n";
    return go_on();
  }
};

inline Reading reading_of(std::string calls, const read::XlsxPartStyles& styles,
                          const read::PartFeatures& features) {
  Reading out{.calls = std::move(calls), .styled = styles.cells, .widths = {}, .warnings = {}};
  for (double w : styles.widths) out.widths.push_back(std::isnan(w) ? "-" : std::to_string(w));
  features.add_to(out.warnings);
  return out;
}

// The scan's reading of `text`; none when it leaves the text to the parser.
inline std::optional<Reading> scan(std::string_view text, uint64_t stop_at) {
  std::string calls;
  Recorder recorder{calls, stop_at};
  read::PartFeatures features(read::kSheetFeatures);
  const auto styles = read::xlsx_part_scan(
      text, &features, [&](std::optional<std::string_view> r) { return recorder.row(r); },
      [&](const read::XlsxCellParts& c) { return recorder.cell(c); });
  if (!styles) return std::nullopt;
  return reading_of(std::move(calls), *styles, features);
}

// The walk's reading of `text` parsed; the parser's error when it does not parse.
inline quom::Result<Reading, Error> walk(std::string_view text, uint64_t stop_at) {
  const pugi::xml_document part = QUOM_TRY(read::parse(text));
  std::string calls;
  Recorder recorder{calls, stop_at};
  read::PartFeatures features(read::kSheetFeatures);
  const read::XlsxPartStyles styles = read::xlsx_part_walk(
      part, &features, /*hooked=*/true,
      [&](std::optional<std::string_view> r) { return recorder.row(r); },
      [&](const read::XlsxCellParts& c) { return recorder.cell(c); });
  return reading_of(std::move(calls), styles, features);
}

}  // namespace tessavant::formats::xlsx_sheet_reading
