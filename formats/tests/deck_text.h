// What a deck element shows, for the deck importers' tests that compare texts across formats.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tessavant::formats::deck_text {

// The text an element's HTML shows: its tags dropped, the writer's references decoded.
inline std::string shown(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  // "&amp;" last, so that no reference is decoded twice.
  using Reference = std::pair<std::string_view, std::string_view>;
  for (const auto& [reference, c] :
       {Reference{"&lt;", "<"}, Reference{"&gt;", ">"}, Reference{"&quot;", "\""},
        Reference{"&#13;", "\r"}, Reference{"&amp;", "&"}}) {
    std::string decoded;
    size_t at = 0;
    for (size_t found; (found = out.find(reference, at)) != std::string::npos;) {
      decoded.append(out, at, found - at);
      decoded += c;
      at = found + reference.size();
    }
    decoded.append(out, at);
    out = std::move(decoded);
  }
  return out;
}

}  // namespace tessavant::formats::deck_text
