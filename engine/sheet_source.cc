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

// The fixed parts of a <cell> line, beside its address, style and source; the flags' by
// [text][officeFormula], each ending where the style's value begins.
constexpr std::string_view kCellOpen = "<cell address=\"";
constexpr std::string_view kFlags[2][2] = {
    {"\" text=\"false\" officeFormula=\"false\" style=\"",
     "\" text=\"false\" officeFormula=\"true\" style=\""},
    {"\" text=\"true\" officeFormula=\"false\" style=\"",
     "\" text=\"true\" officeFormula=\"true\" style=\""},
};
constexpr std::string_view kSourceOpen = "\">";
constexpr std::string_view kCellClose = "</cell>\n";

// The bytes of a cell's line besides its address, style and source.
size_t fixed_cell_bytes(const Cell& cell) {
  return kCellOpen.size() + kFlags[cell.text][cell.office_formula].size() + kSourceOpen.size() +
         kCellClose.size();
}

// The bytes append_cell appends for `cell` styled `style`, without writing them.
size_t cell_size(const Address& address, const Cell& cell, const Style& style,
                 RecentStyles& recent) {
  static constexpr escape::XmlRules kText{.quote = true, .apostrophe = true};
  return fixed_cell_bytes(cell) + text_size(address) + recent.escaped(style).size() +
         escape::xml_size(cell.source, kText);
}

void append_cell(std::string& out, const Address& address, const Cell& cell, RecentStyles& recent) {
  char text[kMaxAddressText];
  const char* address_end = to_chars(address, text);
  out += kCellOpen;
  out.append(text, static_cast<size_t>(address_end - text));
  out += kFlags[cell.text][cell.office_formula];
  out += recent.escaped(cell.style);
  out += kSourceOpen;
  append_escaped(out, cell.source, false);
  out += kCellClose;
}

// Bytes enough for any <column> line: the index has at most five digits and the width's
// shortest fixed form at most twenty characters.
constexpr size_t kMostColumnLine = 64;

// The bytes append_sheet appends at most: its cells' lines exactly, its other lines bounded.
size_t sheet_size(const Sheet& sheet) {
  static constexpr escape::XmlRules kAttribute{
      .quote = true, .apostrophe = true, .white_space = true};
  size_t size = std::string_view("<sheet id=\"\" name=\"\">\n</sheet>\n").size() +
                escape::xml_size(sheet.id, kAttribute) + escape::xml_size(sheet.name, kAttribute) +
                sheet.widths.size() * kMostColumnLine;
  RecentStyles recent;
  for (const auto& [address, cell] : sheet.cells)
    size += cell_size(address, cell, cell.style, recent);
  return size;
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
  // A large workbook's text would otherwise be copied at every doubling, each time into new
  // pages; the line feed a save appends fits too.
  size_t size = out.size() + std::string_view("</workbook>\n").size();
  for (const Sheet& sheet : sheets) size += sheet_source_local::sheet_size(sheet);
  out.reserve(size);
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
  return sheet_source_local::cell_size(at, cell, cell.style, recent_);
}

uint64_t CellBytes::of(const Address& at, const Cell& cell, const Style& style) {
  return sheet_source_local::cell_size(at, cell, style, recent_);
}

std::string source(const quom::QuomDoc& doc, std::optional<std::string_view> original) {
  const std::vector<Sheet> sheets = read(doc);
  return source(sheets, original);
}

}  // namespace tessavant::engine::sheet
