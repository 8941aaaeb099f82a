// One walk of a parsed XLSX sheet part for its styles, widths and warnings, and for a cell
// reader's rows and cells through hooks, not exported by the module. The hooks are template
// parameters: a sheet of a million cells calls them a million times, and each call through a
// type-erased function would stop them being inlined into the walk.
//
//   read::XlsxPartStyles styles = read::xlsx_part_walk(
//       part, &features, /*hooked=*/true, [&](std::optional<std::string_view> r) { return true; },
//       [&](const read::XlsxCellParts& cell) { return true; });
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "engine/address.h"
#include "formats/read.h"
#include "formats/workbook.h"
#include "formats/workbook_styles.h"
#include "formats/workbook_xml.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {

// What a cell reader looks at of a "c" element: the first attribute and the first child element of
// each local name, namespace declarations passed, and the address `r` reads as (none when it is
// missing or does not read). Of "v" and "f" it holds the text (that of the first text below them,
// empty when there is none), and of "f" its attributes too; the views live as long as the call of
// the hook that is given them.
struct XlsxCellParts {
  struct Formula {
    std::string_view text;
    std::optional<std::string_view> t;
    std::optional<std::string_view> si;
  };
  std::optional<std::string_view> r;
  std::optional<engine::sheet::Address> at;
  std::optional<std::string_view> t;
  // Only a walk of the parsed part gives one: a scan of the text leaves such a cell to the walk.
  pugi::xml_node is;
  std::optional<std::string_view> v;
  std::optional<Formula> f;
};

namespace xlsx_sheet_walk {

// A 32-bit float in the usual decimal syntax, with an optional leading "+".
inline std::optional<float> read_float(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-')) return std::nullopt;
  }
  float value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || t.empty() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The pixels of an XLSX column width, by the format's own rule: the width counts characters of
// the default font's 7-pixel digits and already holds the cell's 5 pixels of padding, stored in
// 256ths of a character and cut down. So the XLSX writer's whole pixels come back unchanged.
inline double xlsx_pixels(float width) {
  return std::trunc((256.0 * width + 18.0) / 256.0 * 7.0);
}

// Sets in `widths` (by column, NAN where none is set) the widths of a "col" element's "min", "max"
// and "width" attributes, over those of earlier elements; nothing when one is missing or does not
// read, or the width is not finite in the engine's units (its resize would ignore it).
inline void set_widths(std::vector<double>& widths, std::optional<std::string_view> min_text,
                       std::optional<std::string_view> max_text,
                       std::optional<std::string_view> width_text) {
  using workbook_xml::u32;
  auto min = u32(min_text);
  auto max = u32(max_text);
  auto width = read_float(width_text);
  if (!min || !max || !width) return;
  const double stored = xlsx_pixels(*width);
  if (!std::isfinite(stored)) return;
  const uint32_t end = std::min<uint32_t>(*max, engine::sheet::Address::kColumns);
  if (widths.size() < end) widths.resize(end, NAN);
  for (uint32_t c = *min == 0 ? 0 : *min - 1; c < end; ++c) widths[c] = stored;
}

// Hooks that take nothing and never end the walk.
struct NoRow {
  bool operator()(std::optional<std::string_view>) const { return true; }
};
struct NoCell {
  bool operator()(const XlsxCellParts&) const { return true; }
};

}  // namespace xlsx_sheet_walk

// xlsx_part_styles(part, features) (`features` may be null), calling `row` with the "r" attribute
// (none when missing) of each "row" element of a "sheetData" element of a "worksheet" document
// element and `cell` on each "c" element of such a row, in document order, in the same walk, so
// that a reader of the cells walks the part once. Either returning false ends the walk there, which
// leaves the styles and features short. `hooked` false calls neither.
template <class Row, class Cell>
XlsxPartStyles xlsx_part_walk(const pugi::xml_document& part, PartFeatures* features, bool hooked,
                              Row row, Cell cell) {
  namespace sheet = engine::sheet;
  using workbook_xml::u32;
  XlsxPartStyles out;
  const auto tell = [&](pugi::xml_node e, std::string_view name) {
    features->element(name);
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
      features->attribute(local_name(a.name()), a.value());
  };
  // Where the walk is for the hooks: the depth of the element visited (the document element's
  // is 0), whether the element at depth 1 is a "sheetData" and the one at depth 2 a row of it.
  hooked = hooked && read::is_named(part.document_element(), "worksheet");
  uint64_t depth = 0;
  bool in_data = false;
  bool in_row = false;
  read::walk_elements_below(
      part,
      [&](pugi::xml_node e) {
        const uint64_t at = depth++;
        const std::string_view name = local_name(e.name());
        if (hooked && at == 1) in_data = name == "sheetData";
        if (hooked && at == 2) {
          in_row = in_data && name == "row";
          if (in_row && !row(attribute(e, "r"))) return read::Walk::kStop;
        }
        if (name == "c") {
          const bool is_cell = hooked && at == 3 && in_row;
          // The attributes are looked at once for the address, style, type and features, as
          // attribute() finds them: the first of each local name, namespace declarations passed.
          XlsxCellParts parts;
          std::optional<std::string_view> s;
          for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
            const char* const qualified = a.name();
            const std::string_view local = local_name(qualified);
            const char* const value = a.value();
            if (features != nullptr) features->attribute(local, value);
            std::optional<std::string_view>* const slot = local == "r"   ? &parts.r
                                                          : local == "s" ? &s
                                                          : local == "t" ? &parts.t
                                                                         : nullptr;
            if (slot == nullptr || *slot) continue;
            const size_t length = static_cast<size_t>(local.data() + local.size() - qualified);
            if (!is_namespace_declaration({qualified, length})) *slot = value;
          }
          // The address is read once, for the style and the reader alike.
          if (parts.r) parts.at = sheet::Address::parse(*parts.r);
          auto index = u32(s);
          if (parts.at && index) out.cells.emplace_back(*parts.at, *index);
          // What a cell holds is no style, but may be a feature.
          if (features != nullptr) features->element(name);
          if (is_cell || features != nullptr) {
            for (pugi::xml_node n = e.first_child(); n; n = n.next_sibling()) {
              if (n.type() != pugi::node_element) continue;
              const std::string_view local = local_name(n.name());
              if (is_cell) {
                if (local == "v") {
                  if (!parts.v) parts.v = n.text().get();
                } else if (local == "f") {
                  if (!parts.f) {
                    parts.f = XlsxCellParts::Formula{
                        .text = n.text().get(), .t = attribute(n, "t"), .si = attribute(n, "si")};
                  }
                } else if (local == "is") {
                  if (!parts.is) parts.is = n;
                }
              }
              if (features != nullptr) {
                tell(n, local);
                // Most values hold their text alone: no element below to tell of.
                const pugi::xml_node first = n.first_child();
                if (first && (first.type() != pugi::node_pcdata || first.next_sibling())) {
                  workbook_xml::elements(n, [&](pugi::xml_node inside) {
                    tell(inside, local_name(inside.name()));
                    return true;
                  });
                }
              }
            }
          }
          if (is_cell && !cell(parts)) return read::Walk::kStop;
          return read::Walk::kPast;
        }
        if (features != nullptr) tell(e, name);
        if (name == "col") {
          xlsx_sheet_walk::set_widths(out.widths, attribute(e, "min"), attribute(e, "max"),
                                      attribute(e, "width"));
        }
        return read::Walk::kInto;
      },
      [&](pugi::xml_node) { --depth; });
  return out;
}

}  // namespace tessavant::formats::read
