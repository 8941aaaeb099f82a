// Debug text of the hash maps in delta types: entries sorted by key, so the text is the same
// whatever the map's own order. Internal to the delta module.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quom::delta_internal {

// "{k1: v1, k2: v2}" with keys in `key_text` form, sorted by that text; values in `value_text`.
template <class Map, class KeyText, class ValueText>
std::string debug_map(const Map& map, KeyText key_text, ValueText value_text) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(map.size());
  for (const auto& [k, v] : map) entries.emplace_back(key_text(k), value_text(v));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i].first + ": " + entries[i].second;
  }
  return out + "}";
}

// A key's text quoted: "\"bold\"".
inline std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

}  // namespace quom::delta_internal
