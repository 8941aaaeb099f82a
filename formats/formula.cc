#include "formats/formula.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "engine/address.h"

namespace tessavant::formats {
namespace {
namespace formula_local {

// One piece of a bracketed OpenDocument reference: ".A1" is "A1", "$Data.C2" is "Data!C2",
// "'My.Sheet'.B3" is "'My.Sheet'!B3" (split at the last "."); the cell keeps its "$".
void append_piece(std::string& out, std::string_view piece) {
  if (piece.starts_with('.')) piece.remove_prefix(1);
  const size_t dot = piece.rfind('.');
  if (dot == std::string_view::npos) {
    out += piece;
    return;
  }
  std::string_view sheet = piece.substr(0, dot);
  while (sheet.starts_with('$')) sheet.remove_prefix(1);
  out += sheet;
  out += '!';
  out += piece.substr(dot + 1);
}

constexpr std::array<std::string_view, 22> kFunctions = {
    "ABS",   "AND",   "AVERAGE", "CONCAT", "COUNT", "COUNTA", "COUNTIF", "DATE",
    "FALSE", "IF",    "LEN",     "MAX",    "MIN",   "MOD",    "NOT",     "OR",
    "POWER", "ROUND", "SQRT",    "SUM",    "TODAY", "TRUE",
};

bool is_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_address_char(char32_t c) {
  return is_letter(c) || is_digit(c) || c == '$';
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar values of UTF-8 text; a byte that starts no well-formed sequence stands for itself,
// which is never a letter, quote or space the judgement looks for.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
    if (n > 1 && i + n <= text.size()) {
      char32_t c = b & (0x7F >> n);
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        ok = ok && (cont & 0xC0) == 0x80;
        c = c << 6 | (cont & 0x3F);
      }
      if (ok) {
        out.push_back(c);
        i += n;
        continue;
      }
    }
    out.push_back(n == 1 ? b : 0xFFFD);
    ++i;
  }
  return out;
}

template <class Char>
bool is_function(std::basic_string_view<Char> name) {
  if (name.size() > 7) return false;
  char upper[7];
  for (size_t i = 0; i < name.size(); ++i) {
    const Char c = name[i];
    upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return std::find(kFunctions.begin(), kFunctions.end(), std::string_view(upper, name.size())) !=
         kFunctions.end();
}

// `run` holds address characters alone (ASCII).
template <class Char>
bool is_address(std::basic_string_view<Char> run) {
  if (run.empty()) return false;
  if constexpr (std::is_same_v<Char, char>) {
    return engine::sheet::Address::parse(run).has_value();
  } else {
    std::string ascii;
    for (Char c : run) ascii += static_cast<char>(c);
    return engine::sheet::Address::parse(ascii).has_value();
  }
}

// The formula with every quoted run as one space and names copied; none when a function call
// names an unsupported function.
template <class Char>
std::optional<std::basic_string<Char>> skeleton(std::basic_string_view<Char> s) {
  std::basic_string<Char> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const Char c = s[i];
    if (c == '\'' || c == '"') {
      i = formula::quoted_end(s, i);
      out.push_back(' ');
      continue;
    }
    if (!is_letter(c) && c != '_') {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '.' || s[i] == '_')) ++i;
    const std::basic_string_view<Char> name = s.substr(start, i - start);
    out += name;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '(' && !is_function(name)) return std::nullopt;
  }
  return out;
}

// supported_formula over the formula's characters: code units of ASCII text, or the scalar values
// of any other.
template <class Char>
bool supported_characters(std::basic_string_view<Char> source) {
  const std::optional<std::basic_string<Char>> sk = skeleton(source);
  if (!sk) return false;
  const std::basic_string_view<Char> s = *sk;
  for (const Char c : s) {
    if (c == '#' || c == '[' || c == ']' || c == '{' || c == '}') return false;
  }
  for (size_t colon = s.find(':'); colon != std::basic_string_view<Char>::npos;
       colon = s.find(':', colon + 1)) {
    size_t end = colon;
    while (end > 0 && is_space(s[end - 1])) --end;
    size_t start = end;
    while (start > 0 && is_address_char(s[start - 1])) --start;
    if (!is_address(s.substr(start, end - start))) return false;
    size_t from = colon + 1;
    while (from < s.size() && is_space(s[from])) ++from;
    size_t to = from;
    while (to < s.size() && is_address_char(s[to])) ++to;
    if (!is_address(s.substr(from, to - from))) return false;
  }
  return true;
}

}  // namespace formula_local
}  // namespace

namespace formula {

std::string excel(std::string_view formula) {
  while (formula.starts_with('=')) formula.remove_prefix(1);
  if (formula.starts_with("of:=")) {
    formula.remove_prefix(4);
    while (formula.starts_with('=')) formula.remove_prefix(1);
  }
  std::string out = "=";
  out.reserve(formula.size() + 1);
  bool in_string = false;
  size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"') {
      in_string = !in_string;
      out += c;
      ++i;
    } else if (in_string) {
      out += c;
      ++i;
    } else if (c == '[') {
      const size_t close = formula.find(']', i + 1);
      const size_t end = close == std::string_view::npos ? formula.size() : close;
      std::string_view reference = formula.substr(i + 1, end - i - 1);
      for (bool first = true;; first = false) {
        if (!first) out += ':';
        const size_t colon = reference.find(':');
        formula_local::append_piece(out, reference.substr(0, colon));
        if (colon == std::string_view::npos) break;
        reference.remove_prefix(colon + 1);
      }
      i = close == std::string_view::npos ? end : end + 1;
    } else {
      out += c == ';' ? ',' : c;
      ++i;
    }
  }
  return out;
}

}  // namespace formula

namespace read {

bool supported_formula(std::string_view source) {
  using namespace formula_local;
  // Formulas are mostly ASCII, whose bytes are their scalar values: nothing to decode.
  const bool ascii = std::all_of(source.begin(), source.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return supported_characters(source);
  const std::u32string decoded = decode(source);
  return supported_characters(std::u32string_view(decoded));
}

}  // namespace read

}  // namespace tessavant::formats
