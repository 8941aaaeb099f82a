// The workbook source form: a workbook as one small XML text that agents read and edit, written
// from the live sheets and read back strictly into plain sheet records.
//
//   std::string s = sheet::source(doc, std::nullopt);
//   // <workbook>
//   // <sheet id="e1-0" name="Budget">
//   // <column index="1" width="120"/>
//   // <cell address="B1" text="false" officeFormula="false"
//   style="{&quot;bold&quot;:…}">=A1*2</cell>
//   // </sheet>
//   // </workbook>
//   auto root = xml::parse(s);
//   auto sheets = sheet::parse(*root);   // one ParsedSheet per <sheet>, in order
//
// Cell formatting travels as compact JSON in the "style" attribute, its members always all
// present and in the order bold, italic, color, fill, numberFormat. The reader also takes a
// style as an array in that order, missing members at their defaults.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/sheet.h"
#include "engine/source.h"
#include "engine/xml.h"

namespace tessavant::engine::sheet {

// One sheet as read from a source.
struct ParsedSheet {
  std::string name;               // white space trimmed at both ends
  std::optional<std::string> id;  // the "id" attribute as written; none when absent
  CellMap cells;
  std::map<uint32_t, float> widths;
  friend bool operator==(const ParsedSheet&, const ParsedSheet&) = default;
};

// The source text of a workbook: "<workbook", xml::original(original), ">", then per sheet of
// `read` a <sheet id name> line, a <column index width/> line per width in column order, a
// <cell address text officeFormula style>source</cell> line per cell in address order and
// "</sheet>", each line ending in a line feed, and "</workbook>" without one. Widths are the
// shortest decimal that reads back as the stored 32-bit width ("64", "72.125"). In attribute
// values and cell text "&", "<", ">", "'", the double quote and carriage return are written as
// references; attribute values also write tab and line feed as references, cell text keeps them.
// An XML control character, which no source may hold, and a byte that is not UTF-8 are written
// as U+FFFD. `original` is the document's "original" entry, if it has one. Never fails.
std::string source(const quom::QuomDoc& doc, std::optional<std::string_view> original);
// The same from sheets already read.
std::string source(std::span<const Sheet> sheets, std::optional<std::string_view> original);

// The escaped style JSON of the last few styles a writer met, the latest first: a sheet holds
// few distinct styles, mostly repeating by column, so each is made once rather than per cell.
class RecentStyles {
 public:
  const std::string& escaped(const Style& style);

 private:
  static constexpr size_t kRecent = 16;
  std::vector<std::pair<Style, std::string>> recent_;
};

// The bytes of the <cell> lines, line feed included, that `source` writes, for a caller that
// measures many cells before writing them.
class CellBytes {
 public:
  // Counted without writing the line.
  uint64_t of(const Address& at, const Cell& cell);
  // The same for `cell` as if its style were `style`.
  uint64_t of(const Address& at, const Cell& cell, const Style& style);

 private:
  RecentStyles recent_;
};

// The compact style JSON of `style` as the source writes it (before attribute escaping):
// {"bold":false,"italic":false,"color":null,"fill":null,"numberFormat":""} for the default.
std::string style_json(const Style& style);
// The style a style JSON text gives: an object whose members "bold" and "italic" are booleans,
// "color" and "fill" strings or null, "numberFormat" a string, each optional, others ignored and
// none given twice; or an array of at most five of them in that order. None for anything else.
std::optional<Style> read_style(std::string_view json);

// The sheets of a parsed workbook source (the root `xml::parse` gave), in source order; their
// cells and widths in address and column order. Ids are checked here only for being nonempty
// and unique among the sheets: a caller that reads a whole source runs xml::validate_ids on it
// first. Fails with source::Error::Invalid and the message for the agent that wrote the source,
// at the first problem.
quom::Result<std::vector<ParsedSheet>, source::Error> parse(const xml::Element& root);

}  // namespace tessavant::engine::sheet
