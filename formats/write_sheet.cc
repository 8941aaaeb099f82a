// The CSV and ODS writers of workbooks.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sheet_display.h"
#include "engine/text_escape.h"
#include "formats/odf_package.h"
#include "formats/write_sheet.h"
#include "formats/write_sheet_cells.h"

namespace tessavant::formats::write {
namespace {

namespace sheet = engine::sheet;
using engine::escape::kXmlAttribute;
using engine::escape::kXmlText;
using engine::escape::xml;

constexpr uint64_t kCsvMaxArea = 1'000'000;

void csv_field(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The shortest decimal that reads back as `v`, never with an exponent: "0.7", "42", "-0.001".
std::string plain_decimal(double v) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

bool is_word_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_';
}

bool is_word_char(char c) {
  return is_word_start(c) || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The word of the ODS formula translation that starts at `at` (an unquoted word, or a sheet name
// between single quotes with '' inside), advancing `at` past it; empty when none starts there.
std::string_view formula_word(std::string_view text, size_t& at) {
  const size_t start = at;
  if (at < text.size() && text[at] == '\'') {
    for (++at; at < text.size(); ++at) {
      if (text[at] != '\'') continue;
      if (at + 1 < text.size() && text[at + 1] == '\'') {
        ++at;
        continue;
      }
      ++at;
      return text.substr(start, at - start);
    }
    // No closing quote: the rest is copied as it stands.
    return text.substr(start);
  }
  if (at >= text.size() || !is_word_start(text[at])) return {};
  while (at < text.size() && is_word_char(text[at])) ++at;
  return text.substr(start, at - start);
}

// The number format's data style ("Number{n}"), appended to `styles`; false for a format the ODS
// writer has no style for.
bool odf_number_style(std::string_view format, int n, std::string& styles) {
  std::string_view element;
  std::string_view content;
  if (format == "0.00%") {
    element = "percentage-style";
    content = R"(<number:number number:decimal-places="2"/><number:text>%</number:text>)";
  } else if (format == "0%") {
    element = "percentage-style";
    content = R"(<number:number number:decimal-places="0"/><number:text>%</number:text>)";
  } else if (format == "$0.00") {
    element = "currency-style";
    content = R"(<number:currency-symbol>$</number:currency-symbol><number:number )"
              R"(number:decimal-places="2" number:min-integer-digits="1"/>)";
  } else if (format == "0.00") {
    element = "number-style";
    content = R"(<number:number number:decimal-places="2" number:min-integer-digits="1"/>)";
  } else {
    return false;
  }
  fmt::format_to(std::back_inserter(styles),
                 R"(<number:{0} style:name="Number{1}">{2}</number:{0}>)", element, n, content);
  return true;
}

void odf_cell(const sheet::Cell& cell, const sheet::Value* value, int& counter, std::string& styles,
              std::string& out) {
  auto out_it = std::back_inserter(out);
  out += "<table:table-cell";
  if (value != nullptr && value->value.is_number()) {
    fmt::format_to(out_it, R"( office:value-type="float" office:value="{}")",
                   plain_decimal(value->value.get<double>()));
  } else if (cell.text || cell.source.starts_with('=')) {
    out += R"( office:value-type="string")";
  } else if (std::optional<double> number = decimal_source(cell.source)) {
    fmt::format_to(out_it, R"( office:value-type="float" office:value="{}")",
                   plain_decimal(*number));
  } else {
    out += R"( office:value-type="string")";
  }

  const int n = ++counter;
  const std::string data_style = odf_number_style(cell.style.number_format, n, styles)
                                     ? fmt::format(R"( style:data-style-name="Number{}")", n)
                                     : std::string();
  auto styles_it = std::back_inserter(styles);
  fmt::format_to(styles_it,
                 R"(<style:style style:name="Cell{}" style:family="table-cell"{}>)"
                 R"(<style:table-cell-properties)",
                 n, data_style);
  if (cell.style.fill) {
    fmt::format_to(styles_it, R"( fo:background-color="{}")", xml(*cell.style.fill, kXmlAttribute));
  }
  styles += "/><style:text-properties";
  if (cell.style.bold) styles += R"( fo:font-weight="bold")";
  if (cell.style.italic) styles += R"( fo:font-style="italic")";
  if (cell.style.color)
    fmt::format_to(styles_it, R"( fo:color="{}")", xml(*cell.style.color, kXmlAttribute));
  styles += "/></style:style>";
  fmt::format_to(out_it, R"( table:style-name="Cell{}")", n);

  if (cell.office_formula) {
    std::string_view formula = cell.source;
    while (formula.starts_with('=')) formula.remove_prefix(1);
    fmt::format_to(out_it, R"( table:formula="{}")",
                   xml("of:=" + ods_formula(formula), kXmlAttribute));
  }
  fmt::format_to(out_it, "><text:p>{}</text:p>", xml(sheet::display(cell, value), kXmlText));
  if (python_formula(cell)) {
    fmt::format_to(out_it,
                   "<office:annotation><text:p>Tessavant Python formula: {}</text:p>"
                   "</office:annotation>",
                   xml(cell.source, kXmlText));
  }
  out += "</table:table-cell>";
}

}  // namespace

quom::Result<quom::Bytes, Error> csv(const quom::QuomDoc& doc,
                                     const sheet::ComputedValues& values) {
  const std::vector<sheet::Sheet> sheets = sheet::read(doc);
  if (sheets.empty()) return quom::err(Error("workbook has no sheet"));
  const sheet::Sheet& first = sheets.front();
  if (first.cells.empty()) return quom::Bytes();
  uint64_t rows = 0;
  uint64_t columns = 0;
  for (const auto& [address, cell] : first.cells) {
    rows = std::max<uint64_t>(rows, uint64_t{address.row} + 1);
    columns = std::max<uint64_t>(columns, uint64_t{address.column} + 1);
  }
  if (rows * columns > kCsvMaxArea)
    return quom::err(Error("CSV export area exceeds one million cells"));

  std::string out;
  auto next = first.cells.begin();
  for (uint32_t row = 0; row < rows; ++row) {
    for (uint32_t column = 0; column < columns; ++column) {
      if (column > 0) out += ',';
      if (next == first.cells.end() || next->first != sheet::Address{row, column}) continue;
      csv_field(sheet::display(next->second, sheet::computed_value(values, first.id, next->first)),
                out);
      ++next;
    }
    out += "\r\n";
  }
  return quom::Bytes(out.begin(), out.end());
}

std::string ods_formula(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      const size_t start = at++;
      while (at < text.size()) {
        if (text[at++] != '"') continue;
        if (at < text.size() && text[at] == '"') {
          ++at;
          continue;
        }
        break;
      }
      out += text.substr(start, at - start);
      continue;
    }
    // Letters right after a digit or a point belong to a number ("1E5"), not to a reference.
    const bool in_number = at > 0 && (is_digit(text[at - 1]) || text[at - 1] == '.');
    if (c != '\'' && (!is_word_start(c) || in_number)) {
      out += c == ',' ? ';' : c;
      ++at;
      continue;
    }
    std::string_view sheet_part;
    std::string_view reference = formula_word(text, at);
    if (at < text.size() && text[at] == '!') {
      sheet_part = reference;
      ++at;
      reference = formula_word(text, at);
    }
    const bool call = at < text.size() && text[at] == '(';
    if (call || !sheet::Address::parse(reference)) {
      out += sheet_part;
      if (!sheet_part.empty()) out += '!';
      out += reference;
      continue;
    }
    out += '[';
    out += sheet_part;
    out += '.';
    out += reference;
    if (at + 1 < text.size() && text[at] == ':' && is_word_start(text[at + 1])) {
      ++at;
      out += ":.";
      out += formula_word(text, at);
    }
    out += ']';
  }
  return out;
}

std::string odf_sheets(const quom::QuomDoc& doc, const sheet::ComputedValues& values,
                       std::string& automatic_styles) {
  std::string out;
  auto out_it = std::back_inserter(out);
  int counter = 0;
  for (const sheet::Sheet& s : sheet::read(doc)) {
    fmt::format_to(out_it, R"(<table:table table:name="{}">)", xml(s.name, kXmlAttribute));
    // An editor may give a sheet any id, and the id names its column styles.
    const std::string id = xml(s.id, kXmlAttribute);
    uint32_t next_column = 0;
    for (const auto& [column, width] : stored_widths(s)) {
      if (column > next_column) {
        fmt::format_to(out_it, R"(<table:table-column table:number-columns-repeated="{}"/>)",
                       column - next_column);
      }
      fmt::format_to(std::back_inserter(automatic_styles),
                     R"(<style:style style:name="C{}_{}" style:family="table-column">)"
                     R"(<style:table-column-properties style:column-width="{}pt"/></style:style>)",
                     id, column, plain_decimal(width));
      fmt::format_to(out_it, R"(<table:table-column table:style-name="C{}_{}"/>)", id, column);
      next_column = column + 1;
    }
    uint32_t next_row = 0;
    for (auto it = s.cells.begin(); it != s.cells.end();) {
      const uint32_t row = it->first.row;
      if (row > next_row) {
        fmt::format_to(out_it,
                       R"(<table:table-row table:number-rows-repeated="{}"><table:table-cell/>)"
                       R"(</table:table-row>)",
                       row - next_row);
      }
      out += "<table:table-row>";
      uint32_t next_cell = 0;
      for (; it != s.cells.end() && it->first.row == row; ++it) {
        const uint32_t column = it->first.column;
        if (column > next_cell) {
          fmt::format_to(out_it, R"(<table:table-cell table:number-columns-repeated="{}"/>)",
                         column - next_cell);
        }
        odf_cell(it->second, sheet::computed_value(values, s.id, it->first), counter,
                 automatic_styles, out);
        next_cell = column + 1;
      }
      out += "</table:table-row>";
      next_row = row + 1;
    }
    out += "</table:table>";
  }
  return out;
}

quom::Result<quom::Bytes, Error> ods(const quom::QuomDoc& doc,
                                     const sheet::ComputedValues& values) {
  std::string styles;
  const std::string body = odf_sheets(doc, values, styles);
  return odf_package("spreadsheet", styles, body);
}

}  // namespace tessavant::formats::write
