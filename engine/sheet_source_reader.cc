// The strict reader of the workbook source that sheet_source.cc writes: each check stops the
// read at the first problem with the message for the agent that wrote the source.
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/unordered/unordered_flat_set.hpp>
#include <charconv>
#include <set>

#include "engine/internal/sheet_decimal.h"
#include "engine/sheet_names.h"
#include "engine/sheet_source.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_reader_local {

using quom::Result;

constexpr float kMinWidth = 32;
constexpr float kMaxWidth = 1000;

quom::Err<source::Error> invalid(std::string message) {
  return quom::err(source::Error::invalid(std::move(message)));
}

// The scalar values of UTF-8 `text`, which the XML reader has checked.
template <class Visit>
void for_each_scalar(std::string_view text, Visit visit) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    visit(c);
  }
}

bool is_blank(std::string_view text) {
  bool blank = true;
  for_each_scalar(text, [&](UChar32 c) { blank = blank && u_isUWhiteSpace(c); });
  return blank;
}

// Non-blank text directly inside `element`, which holds only elements.
Result<void, source::Error> no_text(const xml::Element& element) {
  for (const xml::Node& node : element.children) {
    const std::string* text = node.text();
    if (text != nullptr && !is_blank(*text)) {
      return invalid(fmt::format("line {}: text directly inside <{}> belongs in a <p>",
                                 element.line, element.name));
    }
  }
  return {};
}

std::optional<float> read_width(std::string_view text) {
  // The decimal forms with or without fraction or exponent, a leading "+" included.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  float width = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), width, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(width >= kMinWidth && width <= kMaxWidth)) return std::nullopt;  // NaN fails too
  return width;
}

Result<bool, source::Error> read_flag(const xml::Element& cell, std::string_view name) {
  const std::optional<std::string_view> value = cell.attribute(name);
  if (!value || *value == "false") return false;
  if (*value == "true") return true;
  return invalid("cell flags are true or false");
}

// Reads style JSON texts, keeping the last few read: a sheet holds few distinct styles, mostly
// repeating by column.
class StyleCache {
 public:
  std::optional<Style> read(std::string_view json) {
    for (const auto& [text, style] : recent_) {
      if (text == json) return style;
    }
    std::optional<Style> style = read_style(json);
    if (style) {
      if (recent_.size() == kRecent) recent_.pop_back();
      recent_.emplace(recent_.begin(), std::string(json), *style);
    }
    return style;
  }

 private:
  static constexpr size_t kRecent = 16;
  std::vector<std::pair<std::string, Style>> recent_;
};

// The cells of a sheet met before the last one in address order, added to the sheet at its end.
struct LateCells {
  std::vector<std::pair<Address, Cell>> cells;
  boost::unordered_flat_set<uint64_t> addresses;
};

Result<void, source::Error> read_cell(const xml::Element& element, ParsedSheet& sheet,
                                      StyleCache& styles, LateCells& late) {
  QUOM_TRY(element.only_attributes({"address", "text", "officeFormula", "style"}));
  const std::optional<std::string_view> address_text = element.attribute("address");
  const std::optional<Address> address =
      address_text ? Address::parse(*address_text) : std::nullopt;
  if (!address) return invalid("invalid cell address");
  Cell cell;
  for (const xml::Node& node : element.children) {
    if (node.element() != nullptr) return invalid("a cell holds plain source text");
    cell.source += *node.text();
  }
  const std::optional<Style> style = styles.read(element.attribute("style").value_or("{}"));
  if (!style) return invalid("invalid cell style");
  cell.style = *style;
  cell.text = QUOM_TRY(read_flag(element, "text"));
  cell.office_formula = QUOM_TRY(read_flag(element, "officeFormula"));
  // Cells in address order are appended; only those out of order are gathered, to be sorted once.
  if (sheet.cells.empty() || sheet.cells.rbegin()->first < *address) {
    sheet.cells.try_emplace(*address, std::move(cell));
    return {};
  }
  const uint64_t key = uint64_t{address->row} << 32 | address->column;
  if (sheet.cells.contains(*address) || !late.addresses.insert(key).second) {
    return invalid("a cell appears twice");
  }
  late.cells.emplace_back(*address, std::move(cell));
  return {};
}

Result<void, source::Error> read_column(const xml::Element& element, ParsedSheet& sheet) {
  QUOM_TRY(element.only_attributes({"index", "width"}));
  const std::optional<std::string_view> index_text = element.attribute("index");
  const std::optional<uint32_t> index = index_text ? internal::read_u32(*index_text) : std::nullopt;
  if (!index || *index >= Address::kColumns) return invalid("invalid column index");
  const std::optional<std::string_view> width_text = element.attribute("width");
  const std::optional<float> width = width_text ? read_width(*width_text) : std::nullopt;
  if (!width) return invalid("column width is from 32 to 1000");
  if (!sheet.widths.emplace(*index, *width).second) return invalid("a column appears twice");
  return {};
}

// What the sheets read so far hold, against which the next sheet's id and name are checked.
struct Seen {
  std::set<std::string, std::less<>> ids;
  std::set<std::u16string> names;
  StyleCache styles;
};

Result<ParsedSheet, source::Error> read_sheet(const xml::Element& element, Seen& seen) {
  QUOM_TRY(element.only_attributes({"id", "name"}));
  QUOM_TRY(no_text(element));
  ParsedSheet sheet;
  if (const std::optional<std::string_view> id = element.attribute("id")) {
    if (id->empty() || !seen.ids.emplace(*id).second) {
      return invalid("sheet IDs must be unique and nonempty");
    }
    sheet.id = std::string(*id);
  }
  const std::optional<std::string_view> name = element.attribute("name");
  if (name) sheet.name = trimmed(*name);
  if (!name || !is_good_name(sheet.name) || !seen.names.insert(lower_case(sheet.name)).second) {
    return invalid("sheets need unique names of 1 to 31 characters, without []:*?/\\");
  }
  LateCells late;
  for (const xml::Node& node : element.children) {
    const xml::Element* child = node.element();
    if (child == nullptr) continue;
    if (child->name == "cell") {
      QUOM_TRY(read_cell(*child, sheet, seen.styles, late));
    } else if (child->name == "column") {
      QUOM_TRY(read_column(*child, sheet));
    } else {
      return invalid("a sheet contains cells and columns");
    }
  }
  if (!late.cells.empty()) sheet.cells.insert(std::move(late.cells));
  return sheet;
}

}  // namespace sheet_reader_local
}  // namespace

quom::Result<std::vector<ParsedSheet>, source::Error> parse(const xml::Element& root) {
  using namespace sheet_reader_local;
  if (root.name != "workbook") return invalid("expected <workbook>");
  QUOM_TRY(root.only_attributes({"original"}));
  QUOM_TRY(no_text(root));
  std::vector<ParsedSheet> sheets;
  Seen seen;
  for (const xml::Node& node : root.children) {
    const xml::Element* child = node.element();
    if (child == nullptr) continue;
    if (child->name != "sheet") return invalid("a workbook contains sheets");
    sheets.push_back(QUOM_TRY(read_sheet(*child, seen)));
  }
  if (sheets.empty()) return invalid("a workbook needs at least one sheet");
  return sheets;
}

}  // namespace tessavant::engine::sheet
