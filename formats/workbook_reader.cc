// Reads the cells of XLSX worksheets ("xl/worksheets/*.xml" through the workbook's
// relationships, with "xl/sharedStrings.xml") and of ODS tables ("content.xml").
#include "formats/workbook_reader.h"

#include <fmt/format.h>
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <charconv>
#include <optional>
#include <pugixml.hpp>

#include "base/panic.h"
#include "engine/address.h"
#include "formats/formula.h"
#include "formats/import.h"
#include "formats/read.h"
#include "formats/workbook_styles.h"
#include "formats/workbook_xml.h"
#include "formats/xlsx_sheet_scan.h"
#include "formats/xlsx_sheet_walk.h"
#include "formats/xlsx_text.h"

namespace tessavant::formats {
namespace {
namespace workbook_reader_local {

using engine::sheet::Address;
using read::attribute;
using read::child;
using read::is_namespace_declaration;
using read::local_name;
using workbook_xml::elements;
using workbook_xml::u32;

bool is_named(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// Whether `text` is already what number_text gives for the number it reads as: an optional "-",
// an integer part without leading zeros, a fraction without trailing zeros, and at most 15
// significant digits in at most 24 bytes. A double tells apart every decimal of 15 significant
// digits in its normal range, so no shorter digits read back as the same number.
bool shortest_fixed(std::string_view text) {
  if (text.size() > 24) return false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = text.starts_with('-') ? 1 : 0;
  const size_t whole = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == whole || (i - whole > 1 && text[whole] == '0')) return false;
  size_t significant = text[whole] == '0' ? 0 : i - whole;
  if (i == text.size()) return significant <= 15;
  if (text[i] != '.') return false;
  const size_t fraction = ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i != text.size() || i == fraction || text.back() == '0') return false;
  if (significant == 0) {
    size_t first = fraction;
    while (text[first] == '0') ++first;
    significant = i - first;
  } else {
    significant += i - fraction;
  }
  return significant <= 15;
}

// A number cell's value, or none when `text` is no number.
std::optional<CellValue> number_value(std::string_view text) {
  std::optional<std::string> source = number_source(text);
  if (!source) return std::nullopt;
  return CellValue{.present = true, .source = *std::move(source), .text = false};
}

// The text of a shared or inline string: its "t" runs in order, each with its escapes of
// characters XML cannot hold read (formats/xlsx_text.h), phonetic runs left out.
std::string string_text(pugi::xml_node si) {
  std::string out;
  elements(si, [&](pugi::xml_node e) {
    const std::string_view name = local_name(e.name());
    if (name == "rPh" || name == "phoneticPr") return false;
    if (name == "t") {
      std::string text;
      for (pugi::xml_node t = e.first_child(); t; t = t.next_sibling()) {
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
      }
      out += xlsx_unescaped(text);
      return false;
    }
    return true;
  });
  return out;
}

// ---- reference shifting of shared formulas ----

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$';
}

struct Part {
  bool absolute = false;
  std::string_view text;
};

// "$A", "B", "$12": an optional "$" and a run of letters (column) or digits (row).
std::optional<Part> part(std::string_view& token, bool letters) {
  Part p;
  std::string_view t = token;
  if (t.starts_with('$')) {
    p.absolute = true;
    t.remove_prefix(1);
  }
  size_t n = 0;
  while (n < t.size() && (letters ? ((t[n] >= 'A' && t[n] <= 'Z') || (t[n] >= 'a' && t[n] <= 'z'))
                                  : (t[n] >= '0' && t[n] <= '9'))) {
    ++n;
  }
  if (n == 0) return std::nullopt;
  p.text = t.substr(0, n);
  token = t.substr(n);
  return p;
}

std::optional<int64_t> column_number(std::string_view letters) {
  if (letters.size() > 3) return std::nullopt;
  int64_t c = 0;
  for (char l : letters) c = c * 26 + ((l | 0x20) - 'a' + 1);
  if (c > Address::kColumns) return std::nullopt;
  return c - 1;
}
std::optional<int64_t> row_number(std::string_view digits) {
  if (digits.size() > 7) return std::nullopt;
  int64_t r = 0;
  for (char d : digits) r = r * 10 + (d - '0');
  if (r < 1 || r > Address::kRows) return std::nullopt;
  return r - 1;
}

// The shifted column or row part, or none when it leaves the grid.
std::optional<std::string> shifted(const Part& p, bool column, int64_t by) {
  std::string out = p.absolute ? "$" : "";
  if (column) {
    int64_t c = *column_number(p.text) + (p.absolute ? 0 : by);
    if (c < 0 || c >= Address::kColumns) return std::nullopt;
    if (p.absolute) return out + std::string(p.text);
    return out + Address::column_name(static_cast<uint32_t>(c));
  }
  int64_t r = *row_number(p.text) + (p.absolute ? 0 : by);
  if (r < 0 || r >= Address::kRows) return std::nullopt;
  return out + std::to_string(r + 1);
}

// A word of a formula moved by (rows, columns) when it is a cell reference ("A1", "$B$2"), or
// a column or row reference beside a ":" ("A:C", "1:3"); none when it is no reference. A
// reference moved off the grid becomes "#REF!".
std::optional<std::string> shift_word(std::string_view word, bool beside_colon, int64_t rows,
                                      int64_t columns) {
  std::string_view rest = word;
  std::optional<Part> letters = part(rest, true);
  if (letters && column_number(letters->text)) {
    if (rest.empty()) {
      if (!beside_colon) return std::nullopt;
      return shifted(*letters, true, columns).value_or("#REF!");
    }
    std::optional<Part> digits = part(rest, false);
    if (!digits || !rest.empty() || !row_number(digits->text)) return std::nullopt;
    auto c = shifted(*letters, true, columns);
    auto r = shifted(*digits, false, rows);
    if (!c || !r) return "#REF!";
    return *c + *r;
  }
  rest = word;
  std::optional<Part> digits = part(rest, false);
  if (beside_colon && digits && rest.empty() && row_number(digits->text)) {
    return shifted(*digits, false, rows).value_or("#REF!");
  }
  return std::nullopt;
}

std::string shift_formula(std::string_view f, int64_t rows, int64_t columns) {
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      const size_t start = i;
      i = formula::quoted_end(f, i);
      out += f.substr(start, i - start);
    } else if (c == '[') {
      const size_t start = i;
      int depth = 0;
      while (i < f.size()) {
        depth += f[i] == '[' ? 1 : f[i] == ']' ? -1 : 0;
        ++i;
        if (depth == 0) break;
      }
      out += f.substr(start, i - start);
    } else if (is_word_char(c)) {
      const size_t start = i;
      while (i < f.size() && is_word_char(f[i])) ++i;
      const std::string_view word = f.substr(start, i - start);
      const bool before_other = i < f.size() && (f[i] == '(' || f[i] == '!');
      const bool beside_colon = (i < f.size() && f[i] == ':') || (start > 0 && f[start - 1] == ':');
      std::optional<std::string> moved =
          before_other ? std::nullopt : shift_word(word, beside_colon, rows, columns);
      out += moved ? std::string_view(*moved) : word;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

struct Master {
  uint32_t row;
  uint32_t column;
  std::string text;
};

// ---- ODS cell text ----

// The text of an ODS cell: its paragraphs joined by line feeds, with their spaces, tabs, line
// breaks and the text of spans and links; notes and annotations left out. A text past the
// import's byte bound fails before it is built.
quom::Result<std::string, Error> cell_text(pugi::xml_node cell, uint64_t max_bytes) {
  std::string out;
  bool first = true;
  bool too_large = false;
  for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
    if (!is_named(p, "p") && !is_named(p, "h")) continue;
    if (!first) out += '\n';
    first = false;
    workbook_xml::nodes(p, [&](pugi::xml_node n) {
      if (too_large) return false;
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        out += n.value();
        return false;
      }
      if (n.type() != pugi::node_element) return false;
      const std::string_view name = local_name(n.name());
      if (name == "s") {
        const uint64_t count = u32(attribute(n, "c")).value_or(1);
        too_large = out.size() + count > max_bytes;
        if (!too_large) out.append(count, ' ');
        return false;
      }
      if (name == "tab") out += '\t';
      if (name == "line-break") out += '\n';
      return name != "note" && name != "annotation";
    });
    if (too_large) return quom::err(Error("a cell's text is too large"));
  }
  return out;
}

// ---- cells counted as a part arrives ----

// A raw attribute value the parser reads as it stands: one without references.
std::optional<std::string_view> plain(std::optional<std::string_view> raw) {
  if (raw && raw->find('&') != std::string_view::npos) return std::nullopt;
  return raw;
}

// Whether an element just closed held nothing but text: the tags since its start tag were that
// one alone, and text came between them, no CDATA section (the first text the parser gives it is
// then that text, and not empty).
struct TextOnly {
  uint64_t texts = 0;
  uint64_t sections = 0;
  bool open = false;

  void start(const read::Tag& tag) {
    open = tag.kind == read::TagKind::kOpen;
    texts = tag.texts;
    sections = tag.sections;
  }
  // Called on every later tag: true at the end tag that closes an element of text alone.
  bool held_text(const read::Tag& tag) {
    const bool text =
        open && tag.kind == read::TagKind::kClose && tag.texts > texts && tag.sections == sections;
    open = false;
    return text;
  }
};

// How deep the tags of a part lie: `value` is the depth of the element a tag opens or closes
// while `around` follows it (0 for the outermost).
struct Depth {
  uint64_t value = 0;

  template <class Follow>
  bool around(const read::Tag& tag, Follow follow) {
    if (tag.kind == read::TagKind::kClose && value > 0) --value;
    const bool enough = follow();
    if (tag.kind == read::TagKind::kOpen) ++value;
    return enough;
  }
};

// The fewest bytes of a part a cell the count below takes can lie in: a start tag and an end tag
// around those of a value or formula of one character. Nameless end tags, which no parser takes,
// make that "<c><v>1</></>"; an inline or "str" string takes more.
constexpr uint64_t kLeastCellBytes = 13;

// Counts, from the tags of an XLSX sheet part as it arrives, the cells its reading stores (or
// fails on) for sure: a "c" of a "row" of "sheetData" holding an inline string, a value or a
// formula of text alone. Their reading counts them all, so once more than `most` are passed the
// sheet is cut there.
class XlsxCellCount {
 public:
  explicit XlsxCellCount(uint64_t most) : most_(most) {}

  quom::Result<bool, Error> operator()(const read::Tag& tag) {
    return depth_.around(tag, [&] { return follow(tag); });
  }

 private:
  bool follow(const read::Tag& tag) {
    const bool close = tag.kind == read::TagKind::kClose;
    if (depth_.value == 0) {
      // Only the first element is the sheet.
      if (!close) worksheet_ = !seen_root_ && tag.name == "worksheet";
      seen_root_ = true;
      return false;
    }
    if (!worksheet_ || depth_.value > 5) return false;
    if (close && depth_.value <= 2) {
      in_data_ = depth_.value == 2 && in_data_;
      in_row_ = false;
      return false;
    }
    if (depth_.value == 1) {
      in_data_ = tag.name == "sheetData" && tag.kind == read::TagKind::kOpen;
      return false;
    }
    if (!in_data_) return false;
    if (depth_.value == 2) {
      in_row_ = tag.name == "row" && tag.kind == read::TagKind::kOpen;
      return false;
    }
    if (!in_row_) return false;
    if (depth_.value == 3) {
      if (close) {
        in_cell_ = false;
        if (!stored_) return false;
        return ++stored_cells_ > most_;
      }
      in_cell_ = tag.name == "c" && tag.kind == read::TagKind::kOpen;
      static constexpr std::string_view kType[] = {"t"};
      std::optional<std::string_view> raw[1];
      read::markup_attributes(tag.markup, kType, raw);
      const auto type = plain(raw[0]);
      const bool raw_type = type || !raw[0];
      inline_string_ = type == std::optional<std::string_view>("inlineStr");
      by_value_ = raw_type && !inline_string_;
      str_ = type == std::optional<std::string_view>("str");
      stored_ = false;
      seen_v_ = seen_f_ = false;
      return false;
    }
    if (!in_cell_) return false;
    // Inside the cell: its first "v" and "f" children, and an "is" of an inline string.
    if (depth_.value == 5) {
      value_.held_text(tag);
      formula_.held_text(tag);
      return false;
    }
    if (close) {
      if (value_.held_text(tag) && by_value_) stored_ = true;
      if (formula_.held_text(tag)) stored_ = true;
      return false;
    }
    value_.open = formula_.open = false;
    if (tag.name == "is" && inline_string_) stored_ = true;
    if (tag.name == "v" && !seen_v_) {
      seen_v_ = true;
      if (str_) stored_ = true;
      value_.start(tag);
    }
    if (tag.name == "f" && !seen_f_) {
      seen_f_ = true;
      formula_.start(tag);
    }
    return false;
  }

  uint64_t most_;
  uint64_t stored_cells_ = 0;
  Depth depth_;
  bool seen_root_ = false;
  bool worksheet_ = false;
  bool in_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool inline_string_ = false;
  bool by_value_ = false;
  bool str_ = false;
  bool stored_ = false;
  bool seen_v_ = false;
  bool seen_f_ = false;
  TextOnly value_;
  TextOnly formula_;
};

// The value types an ODS cell's reading makes a value of (or fails on).
bool ods_value_type(std::optional<std::string_view> type) {
  for (std::string_view t :
       {"float", "percentage", "currency", "boolean", "date", "time", "string"}) {
    if (type == std::optional<std::string_view>(t)) return true;
  }
  return false;
}

// Counts, from the tags of an ODS content part as it arrives, the cells its reading stores (or
// fails on) for sure, over the tables of its first spreadsheet in turn, as that reading does: rows
// and cells repeated, a cell with a value type or a formula. Past a repetition whose count the
// parser would read otherwise (a reference in it), the count stops for that table. Once more than
// `most` are passed the reading of some table is cut at the end of that row.
class OdsCellCount {
 public:
  explicit OdsCellCount(uint64_t most) : most_(most) {}

  quom::Result<bool, Error> operator()(const read::Tag& tag) {
    return depth_.around(tag, [&] { return follow(tag); });
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  bool follow(const read::Tag& tag) {
    const bool open = tag.kind == read::TagKind::kOpen;
    if (tag.kind == read::TagKind::kClose) {
      if (depth_.value == row_depth_) return close_row();
      if (depth_.value == skip_depth_) skip_depth_ = kNone;
      if (depth_.value == table_depth_) table_depth_ = kNone;
      if (depth_.value == spreadsheet_depth_) {
        spreadsheet_depth_ = kNone;
        done_ = true;
      }
      return false;
    }
    if (done_) return false;
    if (spreadsheet_depth_ == kNone) {
      if (tag.name != "spreadsheet") return false;
      if (!open) done_ = true;
      spreadsheet_depth_ = depth_.value;
      return false;
    }
    if (table_depth_ == kNone) {
      if (depth_.value == spreadsheet_depth_ + 1 && tag.name == "table" && open) {
        table_depth_ = depth_.value;
        row_ = 0;
        counting_ = true;
      }
      return false;
    }
    if (skip_depth_ != kNone || !counting_) return false;
    if (row_depth_ != kNone) {
      if (depth_.value == row_depth_ + 1 &&
          (tag.name == "table-cell" || tag.name == "covered-table-cell")) {
        cell(tag.markup);
      }
      return false;
    }
    const bool is_cell = tag.name == "table-cell" || tag.name == "covered-table-cell";
    if (is_cell || tag.name == "table") {
      if (open) skip_depth_ = depth_.value;
      return false;
    }
    if (tag.name != "table-row") return false;
    // Rows past the grid are not read.
    if (row_ >= Address::kRows) {
      counting_ = false;
      return false;
    }
    static constexpr std::string_view kRepeat[] = {"number-rows-repeated"};
    std::optional<std::string_view> raw[1];
    read::markup_attributes(tag.markup, kRepeat, raw);
    const auto repeat = raw[0];
    if (repeat && !plain(repeat)) {
      counting_ = false;
      return false;
    }
    rows_ = std::min<uint64_t>(u32(repeat).value_or(1), Address::kRows - row_);
    row_ += rows_;
    per_row_ = 0;
    column_ = 0;
    row_known_ = true;
    if (open) row_depth_ = depth_.value;
    return false;
  }

  void cell(std::string_view markup) {
    if (!row_known_ || column_ >= Address::kColumns) return;
    static constexpr std::string_view kNames[] = {"number-columns-repeated", "value-type",
                                                  "formula"};
    std::optional<std::string_view> raw[3];
    read::markup_attributes(markup, kNames, raw);
    const auto repeat = raw[0];
    if (repeat && !plain(repeat)) {
      row_known_ = false;
      return;
    }
    const uint64_t columns =
        std::min<uint64_t>(u32(repeat).value_or(1), Address::kColumns - column_);
    column_ += columns;
    const auto formula = raw[2];
    if (ods_value_type(plain(raw[1])) || (formula && !formula->empty())) {
      per_row_ += columns;
    }
  }

  bool close_row() {
    row_depth_ = kNone;
    cells_ += per_row_ * rows_;
    return cells_ > most_;
  }

  uint64_t most_;
  uint64_t cells_ = 0;
  Depth depth_;
  bool done_ = false;
  uint64_t spreadsheet_depth_ = kNone;
  uint64_t table_depth_ = kNone;
  uint64_t skip_depth_ = kNone;
  uint64_t row_depth_ = kNone;
  bool counting_ = false;
  uint64_t row_ = 0;
  uint64_t rows_ = 0;
  uint64_t per_row_ = 0;
  uint64_t column_ = 0;
  bool row_known_ = false;
};

}  // namespace workbook_reader_local
}  // namespace

struct WorkbookReader::Impl {
  bool xlsx = false;
  uint64_t max_text_bytes = 0;
  std::vector<std::string> names;
  // XLSX: each sheet's part ("" for a sheet without one), and the shared strings.
  const Package* package = nullptr;
  std::vector<std::string> parts;
  std::vector<std::string> shared;
  // The sheet parts read whole, until taken (take_part) for the styles and warnings read from
  // them.
  mutable workbook_xml::ParsedParts sheet_parts;
  // ODS: the parsed content and each sheet's table element. The content is read only as far as
  // the most cells the import takes unless `whole`.
  pugi::xml_document content;
  std::vector<pugi::xml_node> tables;
  bool whole = true;

  // `features` and `whole` as cells() takes them, or null; the part read from `from`. Writes
  // `sheet_parts` only without `features`.
  quom::Result<SheetCells, Error> xlsx_cells(const Package& from, size_t index, uint64_t most,
                                             bool whole_part, read::PartFeatures* features,
                                             std::optional<XlsxPartReading>* whole) const;
  quom::Result<SheetCells, Error> ods_cells(size_t index, uint64_t most) const;
};

namespace {
namespace workbook_reader_local {

quom::Result<void, Error> open_xlsx(const Package& package, WorkbookReader::Impl& book) {
  const pugi::xml_document workbook = QUOM_TRY(workbook_xml::required(package, "xl/workbook.xml"));
  if (!is_named(workbook.document_element(), "workbook")) {
    return quom::err(Error("xl/workbook.xml holds no workbook"));
  }
  const pugi::xml_document rels =
      QUOM_TRY(workbook_xml::required(package, "xl/_rels/workbook.xml.rels"));
  const auto targets = workbook_xml::relationships(rels);
  std::string shared_part = "xl/sharedStrings.xml";
  elements(rels, [&](pugi::xml_node e) {
    auto target = attribute(e, "Target");
    if (local_name(e.name()) == "Relationship" && target &&
        attribute(e, "Type").value_or("").ends_with("/sharedStrings")) {
      shared_part = workbook_xml::part_name(*target);
    }
    return true;
  });
  elements(workbook, [&](pugi::xml_node e) {
    if (local_name(e.name()) != "sheet") return true;
    book.names.emplace_back(attribute(e, "name").value_or(""));
    auto id = attribute(e, "id");
    auto target = id ? targets.find(std::string(*id)) : targets.end();
    book.parts.push_back(target == targets.end() ? std::string()
                                                 : workbook_xml::part_name(target->second));
    return false;
  });
  if (std::find(package.names().begin(), package.names().end(), shared_part) !=
      package.names().end()) {
    const pugi::xml_document strings = QUOM_TRY(workbook_xml::required(package, shared_part));
    for (pugi::xml_node si = strings.document_element().first_child(); si; si = si.next_sibling()) {
      if (is_named(si, "si")) book.shared.push_back(string_text(si));
    }
  }
  return {};
}

// Reads "content.xml" as far as a reading of more than `most` cells: the table at which that
// reading is cut ends the content (read whole for the most of UINT64_MAX).
quom::Result<void, Error> open_ods(const Package& package, WorkbookReader::Impl& book,
                                   uint64_t most) {
  read::PartStart start = QUOM_TRY(read::part_until(package, "content.xml", ods_cells_past(most)));
  book.content = std::move(start.doc);
  book.whole = start.whole;
  book.names.clear();
  book.tables.clear();
  const pugi::xml_node spreadsheet = workbook_xml::first(book.content, "spreadsheet");
  if (!spreadsheet) return quom::err(Error("content.xml holds no spreadsheet"));
  for (pugi::xml_node table = spreadsheet.first_child(); table; table = table.next_sibling()) {
    if (!is_named(table, "table")) continue;
    book.names.emplace_back(attribute(table, "name").value_or(""));
    book.tables.push_back(table);
  }
  return {};
}

Error cell_error(std::string_view what, std::string_view text, uint32_t row, uint32_t column) {
  return Error(fmt::format("{} {:?} in cell {}", what, text,
                           engine::sheet::to_string(Address{row, column})));
}

// One XLSX "c" element's value, written into `out` (a value without anything present).
quom::Result<void, Error> xlsx_value(const read::XlsxCellParts& c,
                                     const std::vector<std::string>& shared, uint32_t row,
                                     uint32_t column, CellValue& out) {
  const std::string_view type = c.t.value_or("n");
  if (type == "inlineStr") {
    pugi::xml_node is = c.is;
    if (!is) return {};
    out = CellValue{.present = true, .source = string_text(is), .text = true};
    return {};
  }
  if (!c.v) return {};
  const std::string_view text = *c.v;
  if (type == "str") {
    out = CellValue{.present = true, .source = xlsx_unescaped(text), .text = true};
    return {};
  }
  if (text.empty()) return {};
  if (type == "s") {
    auto index = u32(text);
    if (!index || *index >= shared.size()) {
      return quom::err(cell_error("no shared string", text, row, column));
    }
    out.present = out.text = true;
    out.source.assign(shared[*index]);
    return {};
  }
  if (type == "b") {
    if (text != "0" && text != "1")
      return quom::err(cell_error("invalid boolean", text, row, column));
    out.present = true;
    out.source.assign(text == "1" ? "true" : "false");
    return {};
  }
  out.present = true;
  if (type == "e" || type == "d") {
    out.source.assign(text);
    return {};
  }
  if (!number_source_into(text, out.source)) {
    return quom::err(cell_error("invalid number", text, row, column));
  }
  return {};
}

quom::Result<CellValue, Error> ods_value(pugi::xml_node cell, uint32_t row, uint32_t column,
                                         uint64_t max_bytes) {
  const std::optional<std::string_view> type = attribute(cell, "value-type");
  if (!type) return CellValue{};
  auto attribute_value = [&](std::string_view name) -> quom::Result<CellValue, Error> {
    auto text = attribute(cell, name);
    if (!text) return quom::err(cell_error("missing", name, row, column));
    return CellValue{.present = true, .source = std::string(*text), .text = false};
  };
  if (*type == "float" || *type == "percentage" || *type == "currency") {
    const std::string_view text = attribute(cell, "value").value_or("");
    std::optional<CellValue> number = number_value(text);
    if (!number) return quom::err(cell_error("invalid number", text, row, column));
    return *std::move(number);
  }
  if (*type == "boolean") {
    const std::string_view text = attribute(cell, "boolean-value").value_or("");
    if (text != "true" && text != "false") {
      return quom::err(cell_error("invalid boolean", text, row, column));
    }
    return CellValue{.present = true, .source = std::string(text), .text = false};
  }
  if (*type == "date") return attribute_value("date-value");
  if (*type == "time") return attribute_value("time-value");
  if (*type == "string") {
    if (auto text = attribute(cell, "string-value")) {
      return CellValue{.present = true, .source = std::string(*text), .text = true};
    }
    return CellValue{.present = true, .source = QUOM_TRY(cell_text(cell, max_bytes)), .text = true};
  }
  return CellValue{};
}

// The cells of one XLSX sheet part as its walk or scan hands on its rows and cells, in document
// order: those of `most` at most, `shared` the workbook's shared strings.
class XlsxCellReader {
 public:
  XlsxCellReader(const std::vector<std::string>& shared, uint64_t most)
      : shared_(shared), most_(most) {}

  // A row and its "r" attribute; false ends the reading (a fault, which `finish` gives).
  bool row(std::optional<std::string_view> number) {
    row_ = next_row_;
    if (number) {
      auto n = u32(*number);
      if (!n || *n < 1 || *n > Address::kRows) {
        failed_ = Error(fmt::format("invalid row number {:?}", *number));
        return false;
      }
      row_ = *n - 1;
    }
    if (row_ >= Address::kRows) {
      failed_ = Error("a row lies past the grid");
      return false;
    }
    next_row_ = row_ + 1;
    next_column_ = 0;
    return true;
  }

  // A cell of the last row; false ends the reading, at a fault or past the most.
  bool cell(const read::XlsxCellParts& parts) {
    auto on = read_cell(parts);
    if (!on.ok()) {
      failed_ = std::move(on).error();
      return false;
    }
    return *on;
  }

  // The cells read, or the fault that ended the reading.
  quom::Result<SheetCells, Error> finish() && {
    if (failed_) return quom::err(std::move(*failed_));
    out_.taken = stored_;
    if (ordered_ && !out_.bands.empty() && out_.bands.back().count == 0) out_.bands.pop_back();
    if (!ordered_) {
      const auto by_address = [](const Stored& a, const Stored& b) { return a.at < b.at; };
      std::stable_sort(unordered_.begin(), unordered_.end(), by_address);
      out_.runs.reserve(unordered_.size());
      for (size_t i = 0; i < unordered_.size(); ++i) {
        // The later wins.
        if (i + 1 < unordered_.size() && unordered_[i + 1].at == unordered_[i].at) continue;
        if (out_.bands.empty() || out_.bands.back().row != unordered_[i].at.row) {
          out_.bands.push_back(
              Band{.row = unordered_[i].at.row, .rows = 1, .first = out_.runs.size(), .count = 0});
        }
        out_.runs.push_back(std::move(unordered_[i].run));
        ++out_.bands.back().count;
      }
    }
    return std::move(out_);
  }

 private:
  struct Stored {
    Address at;
    CellRun run;
  };

  // Where the cell at `at` is read into: the end of its row's band while cells come in order.
  CellRun& place(const Address& at) {
    if (ordered_) {
      Band* band = out_.bands.empty() ? nullptr : &out_.bands.back();
      if (band != nullptr && band->count == 0) {
        // Left by cells that held nothing: it takes this cell's row.
        const size_t n = out_.bands.size();
        if (n == 1 || out_.bands[n - 2].row < at.row) band->row = at.row;
      } else if (band == nullptr || band->row < at.row) {
        band = &out_.bands.emplace_back(
            Band{.row = at.row, .rows = 1, .first = out_.runs.size(), .count = 0});
      }
      if (band->row == at.row && (band->count == 0 || out_.runs.back().column < at.column)) {
        CellRun& run = out_.runs.emplace_back();
        ++band->count;
        run.column = at.column;
        return run;
      }
      ordered_ = false;
      unordered_.reserve(stored_ + 1);
      for (const Band& b : out_.bands) {
        for (size_t i = b.first; i < b.first + b.count; ++i) {
          unordered_.push_back({Address{b.row, out_.runs[i].column}, std::move(out_.runs[i])});
        }
      }
      out_.bands.clear();
      out_.runs.clear();
    }
    CellRun run;
    run.column = at.column;
    return unordered_.emplace_back(Stored{.at = at, .run = std::move(run)}).run;
  }

  // The place of the last cell, given up: it holds nothing, or is past the most.
  void unplace() {
    if (ordered_) {
      out_.runs.pop_back();
      --out_.bands.back().count;
    } else {
      unordered_.pop_back();
    }
  }

  // Whether to read on past the cell; false for one that is not taken.
  quom::Result<bool, Error> read_cell(const read::XlsxCellParts& parts) {
    Address at{row_, next_column_};
    if (const auto& reference = parts.r) {
      if (!parts.at) {
        return quom::err(Error(fmt::format("invalid cell reference {:?}", *reference)));
      }
      at = *parts.at;
    }
    if (at.column >= Address::kColumns) return quom::err(Error("a cell lies past the grid"));
    next_column_ = at.column + 1;
    CellRun& run = place(at);
    QUOM_TRY(xlsx_value(parts, shared_, at.row, at.column, run.value));
    run.formula_at = out_.formulas.size();
    if (const auto& f = parts.f) {
      if (f->t == std::optional<std::string_view>("shared")) {
        const std::string si(f->si.value_or(""));
        if (!f->text.empty()) {
          masters_.insert_or_assign(si, Master{at.row, at.column, std::string(f->text)});
          out_.formulas.append(f->text);
        } else if (auto m = masters_.find(si); m != masters_.end()) {
          out_.formulas.append(shift_formula(m->second.text, int64_t{at.row} - m->second.row,
                                             int64_t{at.column} - m->second.column));
        }
      } else {
        out_.formulas.append(f->text);
      }
      run.formula_size = out_.formulas.size() - run.formula_at;
    }
    if (!run.value.present && run.formula_size == 0) {
      unplace();
      return true;
    }
    if (stored_ == most_) {
      out_.formulas.resize(run.formula_at);
      unplace();
      out_.cut = true;
      return false;
    }
    ++stored_;
    return true;
  }

  const std::vector<std::string>& shared_;
  const uint64_t most_;
  SheetCells out_;
  // Cells in address order, as files mostly hold them, go straight into their rows' bands; from
  // the first out of order on, every cell is held with its address and sorted at the end.
  std::vector<Stored> unordered_;
  bool ordered_ = true;
  uint64_t stored_ = 0;
  boost::unordered_flat_map<std::string, Master> masters_;
  uint32_t next_row_ = 0;
  uint32_t row_ = 0;
  uint32_t next_column_ = 0;
  std::optional<Error> failed_;
};

// Whether a sheet part read whole for an import is scanned rather than parsed; off for tests.
bool scan_sheet_parts = true;

}  // namespace workbook_reader_local
}  // namespace

quom::Result<SheetCells, Error> WorkbookReader::Impl::xlsx_cells(
    const Package& from, size_t index, uint64_t most, bool whole_part, read::PartFeatures* features,
    std::optional<XlsxPartReading>* whole) const {
  using namespace workbook_reader_local;
  if (parts[index].empty()) {
    return quom::err(Error(fmt::format("sheet {:?} has no part", names[index])));
  }
  // Past `most` cells its reading is cut: the rest of the part need not be read. A part too short
  // to hold more is read without following its tags.
  const auto declared = from.declared_size(parts[index]);
  const bool may_cut = !whole_part && (!declared.ok() || *declared / kLeastCellBytes > most);
  const auto read_with = [&](XlsxCellReader& reader) {
    return std::pair([&](std::optional<std::string_view> r) { return reader.row(r); },
                     [&](const read::XlsxCellParts& parts) { return reader.cell(parts); });
  };
  read::PartStart start;
  if (!may_cut && features != nullptr && scan_sheet_parts) {
    // The features and styles of a part read whole are taken in the scan of its cells, unless
    // the text is one only the parser reads.
    std::string text = QUOM_TRY(read::part_text(from, parts[index]));
    read::PartFeatures scanned = *features;
    XlsxCellReader reader(shared, most);
    auto [on_row, on_cell] = read_with(reader);
    if (auto styles = read::xlsx_part_scan(text, &scanned, on_row, on_cell)) {
      SheetCells out = QUOM_TRY(std::move(reader).finish());
      *features = std::move(scanned);
      *whole = XlsxPartReading{.part = parts[index], .styles = std::move(*styles)};
      return out;
    }
    start.doc = QUOM_TRY(read::parse_part(std::move(text)));
  } else {
    start = QUOM_TRY(
        read::part_until(from, parts[index], may_cut ? xlsx_cells_past(most) : read::TagStop()));
  }
  XlsxCellReader reader(shared, most);
  auto [on_row, on_cell] = read_with(reader);
  // The features and styles of a part read whole are taken in the walk of its cells.
  const bool reading = start.whole && features != nullptr;
  read::XlsxPartStyles styles = read::xlsx_part_walk(start.doc, reading ? features : nullptr,
                                                     /*hooked=*/true, on_row, on_cell);
  SheetCells out = QUOM_TRY(std::move(reader).finish());
  // The count never passes what the reading stores, so the start of a part is always cut; should
  // it not be, the whole part is read rather than a cell lost.
  if (!start.whole && !out.cut) {
    return xlsx_cells(from, index, most, /*whole_part=*/true, features, whole);
  }
  if (reading) {
    *whole = XlsxPartReading{.part = parts[index], .styles = std::move(styles)};
  } else if (start.whole) {
    // Kept once read whole, whatever it holds.
    sheet_parts.insert_or_assign(parts[index], std::move(start.doc));
  }
  return out;
}

void set_sheet_part_scans_for_test(bool on) {
  workbook_reader_local::scan_sheet_parts = on;
}

quom::Result<SheetCells, Error> WorkbookReader::Impl::ods_cells(size_t index, uint64_t most) const {
  using namespace workbook_reader_local;
  SheetCells out;
  uint32_t row = 0;
  uint64_t read = 0;
  std::optional<Error> failed;
  elements(tables[index], [&](pugi::xml_node r) {
    if (failed || out.cut || row >= Address::kRows) return false;
    const std::string_view name = local_name(r.name());
    if (name == "table-cell" || name == "covered-table-cell" || name == "table") return false;
    if (name != "table-row") return true;
    const uint32_t rows =
        std::min(u32(attribute(r, "number-rows-repeated")).value_or(1), Address::kRows - row);
    Band band{.row = row, .rows = rows, .first = out.runs.size(), .count = 0};
    const size_t formulas = out.formulas.size();
    uint32_t column = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (!is_named(c, "table-cell") && !is_named(c, "covered-table-cell")) continue;
      if (column >= Address::kColumns) break;
      const uint32_t columns = std::min(u32(attribute(c, "number-columns-repeated")).value_or(1),
                                        Address::kColumns - column);
      CellRun run;
      run.column = column;
      run.columns = columns;
      column += columns;
      auto value = ods_value(c, row, run.column, max_text_bytes);
      if (!value.ok()) {
        failed = std::move(value).error();
        return false;
      }
      run.value = std::move(value).value();
      const std::string_view formula = attribute(c, "formula").value_or("");
      if (columns == 0 || (!run.value.present && formula.empty())) continue;
      run.formula_at = out.formulas.size();
      run.formula_size = formula.size();
      out.formulas.append(formula);
      out.runs.push_back(std::move(run));
      ++band.count;
    }
    if (rows > 0 && band.count != 0) {
      uint64_t per_row = 0;
      for (const CellRun& run : out.runs_of(band)) per_row += run.columns;
      read += per_row * rows;
      out.cut = read > most;
      out.bands.push_back(band);
    } else {
      // A row repeated no times, or holding nothing, leaves no runs.
      out.runs.resize(band.first);
      out.formulas.resize(formulas);
    }
    row += rows;
    return false;
  });
  if (failed) return quom::err(std::move(*failed));
  return out;
}

uint64_t SheetCells::count() const {
  uint64_t total = 0;
  for (const Band& band : bands) {
    uint64_t per_row = 0;
    for (const CellRun& run : runs_of(band)) per_row += run.columns;
    total += per_row * band.rows;
  }
  return total;
}

uint64_t SheetCells::bytes() const {
  uint64_t total = 0;
  for (const Band& band : bands) {
    uint64_t per_row = 0;
    for (const CellRun& run : runs_of(band)) {
      per_row += uint64_t{run.columns} * (run.value.source.size() + run.formula_size);
    }
    // At most 1,048,576 rows of 16,384 columns of texts from a 200 MB part: no overflow.
    total += per_row * band.rows;
  }
  return total;
}

read::TagStop xlsx_cells_past(uint64_t most) {
  return workbook_reader_local::XlsxCellCount(most);
}

read::TagStop ods_cells_past(uint64_t most) {
  return workbook_reader_local::OdsCellCount(most);
}

quom::Result<WorkbookReader, Error> WorkbookReader::open(const Package& package,
                                                         std::string_view extension,
                                                         uint64_t max_text_bytes,
                                                         uint64_t most_cells) {
  auto impl = std::make_unique<Impl>();
  impl->max_text_bytes = max_text_bytes;
  impl->package = &package;
  impl->xlsx = extension == "xlsx";
  if (impl->xlsx) {
    QUOM_TRY(workbook_reader_local::open_xlsx(package, *impl));
  } else {
    QUOM_TRY(workbook_reader_local::open_ods(package, *impl, most_cells));
  }
  return WorkbookReader(std::move(impl));
}

WorkbookReader::WorkbookReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkbookReader::WorkbookReader(WorkbookReader&&) noexcept = default;
WorkbookReader& WorkbookReader::operator=(WorkbookReader&&) noexcept = default;
WorkbookReader::~WorkbookReader() = default;

const std::vector<std::string>& WorkbookReader::names() const {
  return impl_->names;
}

const pugi::xml_document& WorkbookReader::content() const {
  return impl_->content;
}

std::optional<std::pair<std::string, pugi::xml_document>> WorkbookReader::take_part(size_t index) {
  if (!impl_->xlsx || index >= impl_->parts.size()) return std::nullopt;
  auto kept = impl_->sheet_parts.find(impl_->parts[index]);
  if (kept == impl_->sheet_parts.end()) return std::nullopt;
  std::pair<std::string, pugi::xml_document> out(kept->first, std::move(kept->second));
  impl_->sheet_parts.erase(kept);
  return out;
}

quom::Result<SheetCells, Error> WorkbookReader::cells(size_t index, uint64_t most,
                                                      read::PartFeatures& features,
                                                      std::optional<XlsxPartReading>& whole) const {
  if (impl_->xlsx) return cells(index, most, features, whole, *impl_->package);
  whole.reset();
  return cells(index, most);
}

quom::Result<SheetCells, Error> WorkbookReader::cells(size_t index, uint64_t most,
                                                      read::PartFeatures& features,
                                                      std::optional<XlsxPartReading>& whole,
                                                      const Package& package) const {
  QUOM_CHECK(impl_->xlsx);
  whole.reset();
  return impl_->xlsx_cells(package, index, most, false, &features, &whole);
}

quom::Result<SheetCells, Error> WorkbookReader::cells(size_t index, uint64_t most) const {
  if (impl_->xlsx) return impl_->xlsx_cells(*impl_->package, index, most, false, nullptr, nullptr);
  SheetCells out = QUOM_TRY(impl_->ods_cells(index, most));
  // As for an XLSX part: the content's start is cut in its last table, or read whole.
  if (!impl_->whole && index + 1 == impl_->tables.size() && !out.cut) {
    QUOM_TRY(workbook_reader_local::open_ods(*impl_->package, *impl_, UINT64_MAX));
    return impl_->ods_cells(index, most);
  }
  return out;
}

std::optional<std::string> number_source(std::string_view text) {
  std::string out;
  if (!number_source_into(text, out)) return std::nullopt;
  return out;
}

bool number_source_into(std::string_view text, std::string& out) {
  if (workbook_reader_local::shortest_fixed(text)) {
    out.assign(text);
    return true;
  }
  const std::optional<double> number = read::decimal(text);
  if (!number) return false;
  out = number_text(*number);
  return true;
}

std::string number_text(double value) {
  // The fixed form of the shortest round trip: at most 309 integer digits, or a fraction of up
  // to 767 digits for the smallest subnormal.
  char buffer[1100];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace tessavant::formats
