// TextMeta: the attributes of a text delta item, a map from style key to value. Null values are
// kept: a Retain that writes {bold: null} clears bold where it is applied.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "quom-common/value.h"

namespace quom::delta {

struct TextMeta {
  QuomMap map;

  bool is_empty() const { return map.empty(); }
  // Every entry of `later` is written here, replacing the value of an equal key.
  void compose(const TextMeta& later) {
    for (const auto& [key, value] : later.map) map.insert_or_assign(key, value);
  }
  // Same keys, each with an equal value.
  friend bool operator==(const TextMeta&, const TextMeta&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TextMeta& m) {
    os << "{";
    bool first = true;
    for (const auto& [key, value] : m.map) {
      os << (first ? "" : ", ") << '"' << key << "\": " << value;
      first = false;
    }
    return os << "}";
  }
};

}  // namespace quom::delta
