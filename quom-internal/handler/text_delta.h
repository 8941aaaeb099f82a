// TextDelta: one step of a rich-text delta, in event units (Unicode code points). Reads return
// texts as lists of Insert steps; apply_delta takes all three kinds. An attribute whose value is
// Null removes that key.
//
//   std::vector<TextDelta> d = {TextDelta::Retain{2}, TextDelta::Delete{3},
//                               TextDelta::Insert{"x", QuomMap{{"bold", true}}}};
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quom-common/value.h"

namespace quom {

struct TextDelta {
  struct Retain {
    uint64_t retain = 0;
    std::optional<QuomMap> attributes;
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  struct Insert {
    std::string insert;
    std::optional<QuomMap> attributes;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct Delete {
    uint64_t delete_ = 0;  // `delete` is a keyword
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  // Retain, Insert, Delete, in this order.
  using Variant = std::variant<Retain, Insert, Delete>;

  TextDelta(Retain v) : variant(std::move(v)) {}
  TextDelta(Insert v) : variant(std::move(v)) {}
  TextDelta(Delete v) : variant(std::move(v)) {}

  friend bool operator==(const TextDelta&, const TextDelta&) = default;

  Variant variant;
};

// "Insert { insert: \"ab\", attributes: Some({\"bold\": Bool(true)}) }" and the like.
std::string debug_string(const TextDelta& d);
std::ostream& operator<<(std::ostream& os, const TextDelta& d);

}  // namespace quom
