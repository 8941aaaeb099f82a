// The style records of a text that other engine parts read: a style op (one mark or unmark), its
// expand-flag byte, and the set of styles in force over a run of text. Only their shape is here;
// the rich-text state builds and maintains them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"

namespace quom {

// How a style grows when text is typed at its edges: 0x80 always set, 0x02 expand before,
// 0x04 expand after. Carried as one raw byte wherever a style op is stored or encoded.
struct TextStyleInfoFlag {
  uint8_t data = 0x80;

  friend bool operator==(const TextStyleInfoFlag&, const TextStyleInfoFlag&) = default;
};

// "TextStyleInfo { data: 10000110, expand_before: true, expand_after: true }".
std::string debug_string(TextStyleInfoFlag info);

// One mark (or, with a Null value, unmark) of a text, shared between its anchors and the style
// sets that hold it.
struct StyleOp {
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter cnt = 0;
  InternalString key;
  QuomValue value;
  TextStyleInfoFlag info;
};

// Orders style ops by Lamport time, then peer; the greatest op of a set is the one in force.
struct StyleOpOrder {
  bool operator()(const std::shared_ptr<const StyleOp>& a,
                  const std::shared_ptr<const StyleOp>& b) const {
    return IdLp{a->peer, a->lamport} < IdLp{b->peer, b->lamport};
  }
};

// All ops of one key over one run.
using StyleValue = std::set<std::shared_ptr<const StyleOp>, StyleOpOrder>;

// The styles in force over a run of text: per style key, its ordered set of ops.
struct Styles {
  std::unordered_map<InternalString, StyleValue> styles;
};

}  // namespace quom
