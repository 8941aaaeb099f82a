// The workbook source writer; the reader is sheet_source_reader.cc, the style JSON
// sheet_style.cc.
//
// Written layout, each line ending in a line feed except the last:
//   <workbook{original}>
//   <sheet id="{id}" name="{name}">                                          (per sheet)
//   <column index="{column}" width="{width}"/>                               (per width)
//   <cell address="{A1}" text="{bool}" officeFormula="{bool}" style="{json}">{source}</cell>
//   </sheet>
//   </workbook>
#include "engine/sheet_source.h"

#include <algorithm>
#include <charconv>

#include "engine/flow_xml.h"
#include "engine/text_escape.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_source_local {

// Appends `text` escaped for an attribute value or, without `in_attribute`, for cell text: the
// apostrophe and the double quote always as references. Control characters have no form that
// reads back (a <char/> element is no plain source text), so they become U+FFFD, as bytes that
// are not UTF-8 do.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
  static constexpr escape::XmlRules kText{.quote = true, .apostrophe = true};
  static constexpr escape::XmlRules kAttribute{
      .quote = true, .apostrophe = true, .white_space = true};
  escape::append_xml(out, text, in_attribute ? kAttribute : kText);
}

void append_width(std::string& out, float width) {
  // Fixed notation without a precision: the fewest digits that read back as the same float.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, width, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buffer, end);
}

void append_cell(std::string& out, const Address& address, const Cell& cell, RecentStyles& recent) {
  out += "<cell address=\"";
  out += to_string(address);
  out += cell.text ? "\" text=\"true" : "\" text=\"false";
  out += cell.office_formula ? "\" officeFormula=\"true" : "\" officeFormula=\"false";
  out += "\" style=\"";
  out += recent.escaped(cell.style);
  out += "\">";
  append_escaped(out, cell.source, false);
  out += "</cell>\n";
}

void append_sheet(std::string& out, const Sheet& sheet) {
  out += "<sheet id=\"";
  append_escaped(out, sheet.id, true);
  out += "\" name=\"";
  append_escaped(out, sheet.name, true);
  out += "\">\n";
  for (const auto& [column, width] : sheet.widths) {
    out += "<column index=\"";
    out += std::to_string(column);
    out += "\" width=\"";
    append_width(out, width);
    out += "\"/>\n";
  }
  // A sheet holds few distinct styles, mostly repeating by column: the JSON of the last few is
  // kept, so that it is made once per style rather than once per cell.
  RecentStyles recent;
  for (const auto& [address, cell] : sheet.cells) append_cell(out, address, cell, recent);
  out += "</sheet>\n";
}

}  // namespace sheet_source_local
}  // namespace

std::string source(std::span<const Sheet> sheets, std::optional<std::string_view> original) {
  std::string out = "<workbook" + xml::original(original) + ">\n";
  for (const Sheet& sheet : sheets) sheet_source_local::append_sheet(out, sheet);
  out += "</workbook>";
  return out;
}

const std::string& RecentStyles::escaped(const Style& style) {
  auto it = std::find_if(recent_.begin(), recent_.end(),
                         [&](const auto& entry) { return entry.first == style; });
  if (it == recent_.end()) {
    if (recent_.size() == kRecent) recent_.pop_back();
    std::string escaped;
    sheet_source_local::append_escaped(escaped, style_json(style), true);
    it = recent_.emplace(recent_.begin(), style, std::move(escaped));
  }
  return it->second;
}

uint64_t CellBytes::of(const Address& at, const Cell& cell) {
  line_.clear();
  sheet_source_local::append_cell(line_, at, cell, recent_);
  return line_.size();
}

std::string source(const quom::QuomDoc& doc, std::optional<std::string_view> original) {
  const std::vector<Sheet> sheets = read(doc);
  return source(sheets, original);
}

}  // namespace tessavant::engine::sheet
