#include "formats/workbook_styles.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/address.h"
#include "engine/sheet.h"
#include "formats/odf_styles.h"
#include "formats/read.h"
#include "formats/workbook_xml.h"
#include "formats/xlsx_sheet_walk.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace workbook_styles_local {

namespace sheet = engine::sheet;
using workbook_xml::elements;
using workbook_xml::first;
using workbook_xml::u32;

template <class V>
using Table = boost::unordered_flat_map<std::string, V>;

// The index of the imported sheet named `name`, or none.
std::optional<size_t> sheet_named(const std::vector<sheet::Sheet>& sheets, std::string_view name) {
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].name == name) return i;
  }
  return std::nullopt;
}

// One sheet being styled: its read, which tells what each cell stores and is kept equal to what
// is written, and the writes into its "cells" map, whose map is looked up at the first write and
// which are made by `flush`, before anything else is written to the sheet. With kSheetsOnly only
// the read changes.
struct Target {
  sheet::Sheet& read;
  Styled styled;
  std::optional<sheet::CellWrites> writes;
  // The writes expected (a style field for each styled cell, mostly), room made at the first.
  size_t expected = 0;

  quom::Result<void, Error> flush() {
    if (!writes) return {};
    if (auto written = writes->write(); !written.ok()) {
      return quom::err(workbook_xml::engine_error(written.error()));
    }
    return {};
  }

  quom::Result<void, Error> resize(uint32_t column, float width) {
    const std::optional<float> stored = sheet::stored_width(column, width);
    if (!stored) return {};
    if (styled == Styled::kDocumentAndSheets) {
      if (auto resized = sheet::resize(read.map, column, width); !resized.ok()) {
        return quom::err(workbook_xml::engine_error(resized.error()));
      }
    }
    read.widths[column] = *stored;
    return {};
  }
};

// Replaces the style fields of `cell`, the entry at `at` of the target's read.
quom::Result<void, Error> restyle(Target& target, sheet::Cell& cell, const sheet::Address& at,
                                  const sheet::Style& style) {
  if (target.styled == Styled::kSheetsOnly) {
    cell.style = style;
    return {};
  }
  if (!target.writes) {
    auto cells = sheet::cells(target.read.map);
    if (!cells.ok()) return quom::err(workbook_xml::engine_error(cells.error()));
    target.writes.emplace(*std::move(cells));
    target.writes->reserve(target.expected);
  }
  auto set = target.writes->restyle(at.row, at.column, cell, style);
  if (!set.ok()) return quom::err(workbook_xml::engine_error(set.error()));
  return {};
}

// ---- XLSX ----

// "#" and the last six characters of an "rgb" of exactly eight ASCII characters.
std::optional<std::string> argb(pugi::xml_node color) {
  if (!color) return std::nullopt;
  const std::optional<std::string_view> rgb = attribute(color, "rgb");
  if (!rgb || rgb->size() != 8) return std::nullopt;
  for (char c : *rgb) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  return "#" + std::string(rgb->substr(2));
}

bool switched_on(pugi::xml_node mark) {
  return mark && attribute(mark, "val") != std::optional<std::string_view>("0");
}

std::vector<pugi::xml_node> children_named(pugi::xml_node parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) out.push_back(c);
  }
  return out;
}

std::string builtin_format(std::string_view id) {
  if (id == "0") return "General";
  if (id == "1") return "0";
  if (id == "2") return "0.00";
  if (id == "9") return "0%";
  if (id == "10") return "0.00%";
  return "unsupported";
}

// The cell styles of "xl/styles.xml", by their index in the first "cellXfs".
std::vector<sheet::Style> xlsx_cell_styles(const pugi::xml_document& styles) {
  const std::vector<pugi::xml_node> fonts = children_named(first(styles, "fonts"), "font");
  const std::vector<pugi::xml_node> fills = children_named(first(styles, "fills"), "fill");
  Table<std::string> formats;
  elements(styles, [&](pugi::xml_node e) {
    if (local_name(e.name()) == "numFmt") {
      auto id = attribute(e, "numFmtId");
      auto code = attribute(e, "formatCode");
      if (id && code) formats.insert_or_assign(std::string(*id), std::string(*code));
    }
    return true;
  });
  std::vector<sheet::Style> out;
  for (pugi::xml_node xf : children_named(first(styles, "cellXfs"), "xf")) {
    sheet::Style style;
    if (auto font = u32(attribute(xf, "fontId")); font && *font < fonts.size()) {
      const pugi::xml_node f = fonts[*font];
      style.bold = switched_on(child(f, "b"));
      style.italic = switched_on(child(f, "i"));
      style.color = argb(child(f, "color"));
    }
    if (auto fill = u32(attribute(xf, "fillId")); fill && *fill < fills.size()) {
      pugi::xml_node solid;
      elements(fills[*fill], [&](pugi::xml_node e) {
        if (!solid && local_name(e.name()) == "patternFill" &&
            attribute(e, "patternType") == std::optional<std::string_view>("solid")) {
          solid = e;
        }
        return !solid;
      });
      if (solid) style.fill = argb(child(solid, "fgColor"));
    }
    if (auto id = attribute(xf, "numFmtId")) {
      auto custom = formats.find(std::string(*id));
      style.number_format = custom != formats.end() ? custom->second : builtin_format(*id);
    }
    out.push_back(std::move(style));
  }
  return out;
}

// Writes the styles and widths one sheet part sets, as xlsx_part_styles took them.
quom::Result<void, Error> xlsx_sheet(Target& target, const XlsxPartStyles& part,
                                     const std::vector<sheet::Style>& styles) {
  // Cells mostly come in address order: each is looked for after the one before it first.
  sheet::CellMap& cells = target.read.cells;
  const auto find = [&](sheet::CellMap::iterator last, const sheet::Address& at) {
    const auto next = last == cells.end() ? cells.end() : std::next(last);
    return next != cells.end() && next->first == at ? next : cells.find(at);
  };
  // A styled address without a value gets an (empty) cell too: those are added at once, before
  // any is styled, so that the cells are sorted once.
  std::vector<std::pair<sheet::Address, sheet::Cell>> missing;
  auto last = cells.end();
  for (const auto& [at, s] : part.cells) {
    if (s >= styles.size()) continue;
    const auto found = find(last, at);
    if (found == cells.end()) {
      missing.emplace_back(at, sheet::Cell{});
    } else {
      last = found;
    }
  }
  if (!missing.empty()) cells.insert(std::move(missing));
  target.expected = part.cells.size();
  last = cells.end();
  for (const auto& [at, s] : part.cells) {
    if (s >= styles.size()) continue;
    last = find(last, at);
    QUOM_TRY(restyle(target, last->second, at, styles[s]));
  }
  QUOM_TRY(target.flush());
  for (uint32_t c = 0; c < part.widths.size(); ++c) {
    if (!std::isnan(part.widths[c])) QUOM_TRY(target.resize(c, part.widths[c]));
  }
  return {};
}

// ---- ODS ----

struct OdsStyle {
  sheet::Style style;
  std::optional<float> width;
};

std::string data_style_code(pugi::xml_node data, std::string_view kind) {
  const pugi::xml_node number = first(data, "number");
  const std::string_view places = number ? attribute(number, "decimal-places").value_or("0") : "0";
  if (places.size() != 1) return "unsupported";
  if (kind == "number-style" && places == "0") return "0";
  if (kind == "number-style" && places == "2") return "0.00";
  if (kind == "percentage-style" && places == "0") return "0%";
  if (kind == "percentage-style" && places == "2") return "0.00%";
  if (kind == "currency-style" && places == "2") {
    const pugi::xml_node symbol = first(data, "currency-symbol");
    if (symbol && std::string_view(symbol.text().get()) == "$") return "$0.00";
  }
  return "unsupported";
}

Table<OdsStyle> ods_cell_styles(const OdfStyles& marks,
                                const std::vector<const pugi::xml_document*>& parts) {
  Table<OdsStyle> styles;
  for (const pugi::xml_document* part : parts) {
    elements(*part, [&](pugi::xml_node e) {
      if (local_name(e.name()) != "style") return true;
      auto name = attribute(e, "name");
      if (!name) return true;
      OdsStyle entry;
      if (const Style* text = marks.find(attribute(e, "family").value_or(""), *name)) {
        entry.style.bold = text->contains("bold");
        entry.style.italic = text->contains("italic");
        if (auto color = text->get("color")) entry.style.color = std::string(*color);
      }
      if (pugi::xml_node cell = child(e, "table-cell-properties")) {
        auto background = attribute(cell, "background-color");
        if (background && background->starts_with('#')) entry.style.fill = std::string(*background);
      }
      if (pugi::xml_node column = child(e, "table-column-properties")) {
        entry.width = length(attribute(column, "column-width"));
      }
      styles.insert_or_assign(std::string(*name), std::move(entry));
      return true;
    });
  }
  Table<std::string> codes;
  for (const pugi::xml_document* part : parts) {
    elements(*part, [&](pugi::xml_node e) {
      const std::string_view kind = local_name(e.name());
      if (kind == "number-style" || kind == "percentage-style" || kind == "currency-style" ||
          kind == "date-style" || kind == "time-style") {
        if (auto name = attribute(e, "name")) {
          codes.insert_or_assign(std::string(*name), data_style_code(e, kind));
        }
      }
      return true;
    });
  }
  for (const pugi::xml_document* part : parts) {
    elements(*part, [&](pugi::xml_node e) {
      if (local_name(e.name()) != "style") return true;
      auto name = attribute(e, "name");
      auto data = attribute(e, "data-style-name");
      if (!name || !data) return true;
      auto entry = styles.find(std::string(*name));
      if (entry == styles.end()) return true;
      auto code = codes.find(std::string(*data));
      entry->second.style.number_format = code != codes.end() ? code->second : "unsupported";
      return true;
    });
  }
  return styles;
}

// The count an element covers by its repeat attribute (1 when missing or unreadable), cut so
// that `at` plus the count stays within `limit`.
uint32_t covered(pugi::xml_node e, std::string_view repeat, uint32_t at, uint32_t limit) {
  return std::min(u32(attribute(e, repeat)).value_or(1), limit - at);
}

// Applies `style` to every stored cell in rows [row, row + rows) and columns [column, column +
// columns), visiting only stored cells: a jump skips the part of a row outside the columns.
quom::Result<void, Error> style_stored(Target& target, uint32_t row, uint32_t rows, uint32_t column,
                                       uint32_t columns, const sheet::Style& style) {
  if (rows == 0 || columns == 0) return {};
  const uint64_t row_end = uint64_t{row} + rows;
  const uint64_t column_end = uint64_t{column} + columns;
  sheet::CellMap& cells = target.read.cells;
  auto it = cells.lower_bound(sheet::Address{row, column});
  while (it != cells.end() && it->first.row < row_end) {
    const sheet::Address at = it->first;
    if (at.column < column) {
      it = cells.lower_bound(sheet::Address{at.row, column});
    } else if (at.column >= column_end) {
      it = cells.lower_bound(sheet::Address{at.row + 1, column});
    } else {
      QUOM_TRY(restyle(target, it->second, at, style));
      ++it;
    }
  }
  return {};
}

quom::Result<void, Error> ods_table(Target& target, pugi::xml_node table,
                                    const Table<OdsStyle>& styles) {
  auto style_of = [&](pugi::xml_node e) -> const OdsStyle* {
    auto name = attribute(e, "style-name");
    if (!name) return nullptr;
    auto it = styles.find(std::string(*name));
    return it == styles.end() ? nullptr : &it->second;
  };
  uint32_t column = 0;
  for (pugi::xml_node c = table.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local_name(c.name()) != "table-column") continue;
    const uint32_t n = covered(c, "number-columns-repeated", column, sheet::Address::kColumns);
    if (const OdsStyle* s = style_of(c); s && s->width) {
      for (uint32_t k = 0; k < n; ++k) QUOM_TRY(target.resize(column + k, *s->width));
    }
    column += n;
  }
  uint32_t row = 0;
  Error failed;
  bool ok = true;
  elements(table, [&](pugi::xml_node r) {
    if (!ok) return false;
    if (local_name(r.name()) != "table-row") return true;
    const uint32_t m = covered(r, "number-rows-repeated", row, sheet::Address::kRows);
    uint32_t at = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const std::string_view name = local_name(c.name());
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const uint32_t n = covered(c, "number-columns-repeated", at, sheet::Address::kColumns);
      if (const OdsStyle* s = style_of(c)) {
        if (auto styled = style_stored(target, row, m, at, n, s->style); !styled.ok()) {
          failed = std::move(styled).error();
          ok = false;
          return false;
        }
      }
      at += n;
    }
    row += m;
    return true;
  });
  if (!ok) return quom::err(std::move(failed));
  return target.flush();
}

}  // namespace workbook_styles_local
}  // namespace

XlsxPartStyles xlsx_part_styles(const pugi::xml_document& part) {
  return xlsx_part_styles(part, nullptr);
}

XlsxPartStyles xlsx_part_styles(const pugi::xml_document& part, PartFeatures* features) {
  return xlsx_part_walk(part, features, /*hooked=*/false, xlsx_sheet_walk::NoRow(),
                        xlsx_sheet_walk::NoCell());
}

quom::Result<std::optional<XlsxStyles>, Error> xlsx_styles_of(std::span<const std::string> names,
                                                              const Package& package) {
  using namespace workbook_styles_local;
  const std::optional<pugi::xml_document> styles_part =
      workbook_xml::optional(package, "xl/styles.xml");
  if (!styles_part) return std::optional<XlsxStyles>();
  XlsxStyles out{.styles = xlsx_cell_styles(*styles_part), .parts = {}};
  out.parts.resize(names.size());
  const pugi::xml_document workbook = QUOM_TRY(workbook_xml::required(package, "xl/workbook.xml"));
  const pugi::xml_document rels =
      QUOM_TRY(workbook_xml::required(package, "xl/_rels/workbook.xml.rels"));
  const Table<std::string> targets = workbook_xml::relationships(rels);
  elements(workbook, [&](pugi::xml_node e) {
    if (local_name(e.name()) != "sheet") return true;
    const std::optional<std::string_view> name = attribute(e, "name");
    const std::optional<std::string_view> id = attribute(e, "id");
    if (!name || !id) return true;
    const auto named = std::find(names.begin(), names.end(), *name);
    if (named == names.end()) return true;
    auto related = targets.find(std::string(*id));
    if (related == targets.end()) return true;
    out.parts[static_cast<size_t>(named - names.begin())].push_back(
        workbook_xml::part_name(related->second));
    return true;
  });
  return std::optional<XlsxStyles>(std::move(out));
}

bool XlsxStyles::taken_for(size_t index, const XlsxPartsStyles& taken) const {
  return std::all_of(parts[index].begin(), parts[index].end(),
                     [&](const std::string& part) { return taken.contains(part); });
}

quom::Result<void, Error> xlsx_style(engine::sheet::Sheet& sheet, const XlsxStyles& styles,
                                     size_t index, const Package& package,
                                     const XlsxPartsStyles* taken, Styled styled) {
  using namespace workbook_styles_local;
  for (const std::string& part : styles.parts[index]) {
    std::optional<XlsxPartStyles> read_here;
    const XlsxPartStyles* part_styles = nullptr;
    if (taken != nullptr) {
      if (auto it = taken->find(part); it != taken->end()) part_styles = &it->second;
    }
    if (part_styles == nullptr) {
      read_here = xlsx_part_styles(QUOM_TRY(workbook_xml::required(package, part)));
      part_styles = &*read_here;
    }
    Target target{sheet, styled, std::nullopt, 0};
    QUOM_TRY(xlsx_sheet(target, *part_styles, styles.styles));
  }
  return {};
}

quom::Result<void, Error> xlsx_styles(const engine::Document& document, const Package& package) {
  std::vector<engine::sheet::Sheet> sheets = engine::sheet::read(document.doc());
  std::vector<std::string> names;
  names.reserve(sheets.size());
  for (const engine::sheet::Sheet& s : sheets) names.push_back(s.name);
  const std::optional<XlsxStyles> styles = QUOM_TRY(xlsx_styles_of(names, package));
  if (!styles) return {};
  for (size_t i = 0; i < sheets.size(); ++i) {
    QUOM_TRY(xlsx_style(sheets[i], *styles, i, package, nullptr, Styled::kDocumentAndSheets));
  }
  return {};
}

quom::Result<void, Error> ods_styles(const engine::Document& document, const Package& package) {
  const pugi::xml_document content = QUOM_TRY(workbook_xml::required(package, "content.xml"));
  std::vector<engine::sheet::Sheet> sheets = engine::sheet::read(document.doc());
  return ods_styles(sheets, package, content);
}

quom::Result<void, Error> ods_styles(std::vector<engine::sheet::Sheet>& sheets,
                                     const Package& package, const pugi::xml_document& content,
                                     Styled styled) {
  using namespace workbook_styles_local;
  const std::optional<pugi::xml_document> styles_part =
      workbook_xml::optional(package, "styles.xml");
  std::vector<const pugi::xml_document*> parts;
  if (styles_part) parts.push_back(&*styles_part);
  parts.push_back(&content);
  const Table<OdsStyle> styles = ods_cell_styles(odf_styles(package, content), parts);
  std::vector<pugi::xml_node> tables;
  elements(content, [&](pugi::xml_node e) {
    if (local_name(e.name()) == "table") tables.push_back(e);
    return true;
  });
  for (pugi::xml_node table : tables) {
    auto name = attribute(table, "name");
    if (!name) continue;
    auto index = sheet_named(sheets, *name);
    if (!index) continue;
    Target target{sheets[*index], styled, std::nullopt, 0};
    QUOM_TRY(ods_table(target, table, styles));
  }
  return {};
}

}  // namespace tessavant::formats::read
