// A scan of an XLSX sheet part's text that reads what xlsx_part_walk reads of the parsed part,
// calling the same hooks and giving the same styles and features, without building the parsed
// tree: a sheet of a million cells would build millions of nodes only to walk them once. Not
// exported by the module.
//
// It reads the text sheet writers make: one element, elements and attributes of ASCII names,
// character data with the five named references, a leading "<?xml" declaration. Anything else
// (comments, CDATA sections, instructions and declarations, other references, NUL bytes, white
// space other than " " and "&" and "<" in attribute values, a "\r" in a value or formula, an
// inline string in a cell, a "v" or "f" with elements in it, or markup that does not read) is left
// to the parser and the walk: the scan gives none, whatever the hooks were told before.
//
//   std::optional<read::XlsxPartStyles> styles = read::xlsx_part_scan(text, &features, row, cell);
//   if (!styles) { /* reset what the hooks keep, parse the text and walk it */ }
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xlsx_sheet_walk.h"

namespace tessavant::formats::read {
namespace xlsx_sheet_scan {

enum : uint8_t { kNameStart = 1, kNameByte = 2, kSpace = 4, kValueStop = 8 };
constexpr std::array<uint8_t, 256> kBytes = [] {
  std::array<uint8_t, 256> out{};
  for (int c = 'a'; c <= 'z'; ++c) out[static_cast<size_t>(c)] = kNameStart | kNameByte;
  for (int c = 'A'; c <= 'Z'; ++c) out[static_cast<size_t>(c)] = kNameStart | kNameByte;
  out['_'] = out[':'] = kNameStart | kNameByte;
  for (int c = '0'; c <= '9'; ++c) out[static_cast<size_t>(c)] = kNameByte;
  out['-'] = out['.'] = kNameByte;
  out[' '] = kSpace;
  // The parser turns white space in attribute values into spaces and reads references: such a
  // value is left to it.
  out['\t'] = out['\n'] = out['\r'] = kSpace | kValueStop;
  out['&'] = out['<'] = kValueStop;
  return out;
}();

inline bool is(char c, uint8_t kind) {
  return (kBytes[static_cast<unsigned char>(c)] & kind) != 0;
}

// An attribute of a start tag as written: its qualified and local names and its value, which
// holds nothing the parser would change.
struct Attribute {
  std::string_view name;
  std::string_view local;
  std::string_view value;
};

// Reads a name from `p` on (its first byte already checked), giving its local part in `local`.
inline std::string_view name_at(const char*& p, const char* end, std::string_view& local) {
  const char* const from = p;
  const char* local_from = p;
  for (; p < end && is(*p, kNameByte); ++p) {
    if (*p == ':') local_from = p + 1;
  }
  local = std::string_view(local_from, static_cast<size_t>(p - local_from));
  return std::string_view(from, static_cast<size_t>(p - from));
}

// The first of `attributes` whose local name is `name`, namespace declarations passed, as
// read::attribute finds it in the parsed element.
inline std::optional<std::string_view> first(const std::vector<Attribute>& attributes,
                                             std::string_view name) {
  for (const Attribute& a : attributes) {
    if (a.local == name && !is_namespace_declaration(a.name)) return a.value;
  }
  return std::nullopt;
}

// `raw` character data with its named references read, as the parser reads it, into `out` when
// it holds any; none when it holds an "&" that begins no named reference, or a "\r", whose line
// end the parser would change.
inline std::optional<std::string_view> character_data(std::string_view raw, std::string& out) {
  if (raw.find('\r') != std::string_view::npos) return std::nullopt;
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return raw;
  out.clear();
  size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(raw, from, amp - from);
    const std::string_view rest = raw.substr(amp);
    constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    size_t length = 0;
    for (const auto& [reference, c] : kNamed) {
      if (rest.starts_with(reference)) {
        out += c;
        length = reference.size();
        break;
      }
    }
    if (length == 0) return std::nullopt;
    from = amp + length;
    amp = raw.find('&', from);
  }
  out.append(raw, from);
  return std::string_view(out);
}

}  // namespace xlsx_sheet_scan

// xlsx_part_walk(parsed text, features, /*hooked=*/true, row, cell) over the unparsed `text`,
// `row` called with the row's "r" attribute (none when it has none); none when the text is not
// one the scan reads (see above), after which the hooks may have been called for what came
// before and `features` told of it.
template <class Row, class Cell>
std::optional<XlsxPartStyles> xlsx_part_scan(std::string_view text, PartFeatures* features, Row row,
                                             Cell cell) {
  namespace sheet = engine::sheet;
  using namespace xlsx_sheet_scan;
  using workbook_xml::u32;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return std::nullopt;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto skip_space = [&] {
    while (p < end && is(*p, kSpace)) ++p;
  };
  // A declaration the parser passes, as it passes any instruction: from "<?xml" to "?>".
  if (text.starts_with("<?xml") && text.size() > 5 && is(text[5], kSpace)) {
    const size_t close = text.find("?>", 5);
    if (close == std::string_view::npos) return std::nullopt;
    p += close + 2;
  }
  XlsxPartStyles out;
  // The walk's own state (see xlsx_part_walk): whether the hooks are called, whether the
  // element at depth 1 is a "sheetData" and the one at depth 2 a row of it.
  bool hooked = false;
  bool in_data = false;
  bool in_row = false;
  // Set once a hook ends the walk: the rest is only read through, for whether it parses.
  bool stopped = false;
  // The "c" element being read (its depth, none outside one), whether it is a row's cell, and
  // the child whose text is being taken ("v" or "f", at the depth below the cell's).
  std::optional<size_t> in_c;
  bool is_cell = false;
  XlsxCellParts parts;
  enum class Taking : uint8_t { kNothing, kValue, kFormula };
  Taking taking = Taking::kNothing;
  const char* taken_from = nullptr;
  std::string value_text;
  std::string formula_text;
  std::optional<XlsxCellParts::Formula> formula;
  std::vector<std::string_view> open;
  std::vector<Attribute> attributes;
  bool root_read = false;

  const auto tell = [&](std::string_view name) {
    features->element(name);
    for (const Attribute& a : attributes) features->attribute(a.local, a.value);
  };
  // The start of an element at `depth` named `name`, its attributes in `attributes`; false when
  // the text is left to the parser.
  const auto start = [&](size_t depth, std::string_view name) {
    if (stopped) return true;
    if (in_c) {
      if (taking != Taking::kNothing) return false;  // an element inside "v" or "f"
      if (is_cell && depth == *in_c + 1) {
        if (name == "is") return false;
        if (name == "v" && !parts.v) {
          taking = Taking::kValue;
        } else if (name == "f" && !formula) {
          taking = Taking::kFormula;
          formula = XlsxCellParts::Formula{
              .text = {}, .t = first(attributes, "t"), .si = first(attributes, "si")};
        }
      }
      if (features != nullptr) tell(name);
      return true;
    }
    if (depth == 0) hooked = name == "worksheet";
    if (hooked && depth == 1) in_data = name == "sheetData";
    if (hooked && depth == 2) {
      in_row = in_data && name == "row";
      if (in_row && !row(first(attributes, "r"))) {
        stopped = true;
        return true;
      }
    }
    if (name == "c") {
      in_c = depth;
      is_cell = hooked && depth == 3 && in_row;
      parts = XlsxCellParts{};
      formula.reset();
      std::optional<std::string_view> s;
      for (const Attribute& a : attributes) {
        const std::string_view local = a.local;
        if (features != nullptr) features->attribute(local, a.value);
        std::optional<std::string_view>* const slot = local == "r"   ? &parts.r
                                                      : local == "s" ? &s
                                                      : local == "t" ? &parts.t
                                                                     : nullptr;
        if (slot != nullptr && !*slot && !is_namespace_declaration(a.name)) *slot = a.value;
      }
      if (parts.r) parts.at = sheet::Address::parse(*parts.r);
      auto index = u32(s);
      if (parts.at && index) out.cells.emplace_back(*parts.at, *index);
      if (features != nullptr) features->element(name);
      return true;
    }
    if (features != nullptr) tell(name);
    if (name == "col") {
      xlsx_sheet_walk::set_widths(out.widths, first(attributes, "min"), first(attributes, "max"),
                                  first(attributes, "width"));
    }
    return true;
  };
  // The end of the element at `depth`, whose content ends at `content_end`; false when the text
  // is left to the parser.
  const auto finish = [&](size_t depth, const char* content_end) {
    if (stopped || !in_c) return true;
    if (taking != Taking::kNothing && depth == *in_c + 1) {
      const std::string_view raw(taken_from, static_cast<size_t>(content_end - taken_from));
      const bool value = taking == Taking::kValue;
      taking = Taking::kNothing;
      const std::optional<std::string_view> read =
          character_data(raw, value ? value_text : formula_text);
      if (!read) return false;
      if (value) {
        parts.v = *read;
      } else {
        formula->text = *read;
        parts.f = *formula;
      }
      return true;
    }
    if (depth != *in_c) return true;
    in_c.reset();
    if (is_cell && !cell(parts)) stopped = true;
    return true;
  };

  skip_space();
  while (p < end) {
    if (*p != '<') {
      const char* const from = p;
      const void* const next = std::memchr(p, '<', static_cast<size_t>(end - p));
      p = next == nullptr ? end : static_cast<const char*>(next);
      // Outside the element only white space is read.
      if (open.empty()) {
        for (const char* c = from; c < p; ++c) {
          if (!is(*c, kSpace)) return std::nullopt;
        }
      }
      continue;
    }
    ++p;
    if (p == end) return std::nullopt;
    if (*p == '/') {
      ++p;
      const char* const name_from = p;
      while (p < end && is(*p, kNameByte)) ++p;
      const std::string_view name(name_from, static_cast<size_t>(p - name_from));
      skip_space();
      if (open.empty() || p == end || *p != '>' || name != open.back()) return std::nullopt;
      open.pop_back();
      if (!finish(open.size(), name_from - 2)) return std::nullopt;
      ++p;
      continue;
    }
    if (!is(*p, kNameStart) || open.empty() == root_read) return std::nullopt;
    std::string_view local;
    const std::string_view name = name_at(p, end, local);
    attributes.clear();
    bool empty = false;
    for (;;) {
      if (p == end) return std::nullopt;
      if (*p == '>') break;
      if (*p == '/') {
        if (p + 1 == end || p[1] != '>') return std::nullopt;
        ++p;
        empty = true;
        break;
      }
      if (!is(*p, kSpace)) return std::nullopt;
      skip_space();
      if (p == end || *p == '>' || *p == '/') continue;
      if (!is(*p, kNameStart)) return std::nullopt;
      std::string_view key_local;
      const std::string_view key = name_at(p, end, key_local);
      skip_space();
      if (p == end || *p != '=') return std::nullopt;
      ++p;
      skip_space();
      if (p == end || (*p != '"' && *p != '\'')) return std::nullopt;
      const char quote = *p++;
      const char* const value_from = p;
      while (p < end && *p != quote) {
        if (is(*p, kValueStop)) return std::nullopt;
        ++p;
      }
      if (p == end) return std::nullopt;
      attributes.push_back(
          {key, key_local, std::string_view(value_from, static_cast<size_t>(p - value_from))});
      ++p;
      if (p == end || !(is(*p, kSpace) || *p == '>' || *p == '/')) return std::nullopt;
    }
    ++p;
    root_read = true;
    const size_t depth = open.size();
    if (!start(depth, local)) return std::nullopt;
    if (taking != Taking::kNothing) taken_from = p;
    if (empty) {
      if (!finish(depth, p)) return std::nullopt;
    } else {
      open.push_back(name);
    }
  }
  if (!root_read || !open.empty()) return std::nullopt;
  return out;
}

}  // namespace tessavant::formats::read
