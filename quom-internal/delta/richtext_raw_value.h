// RichtextRawValue and RichtextRawMeta: the value and attribute of the internal rich-text diff
// (RichtextRawDelta in event/internal_diff.h), whose positions are entity units.
//
//   RichtextRawDelta d;
//   d.push_retain(3).push_insert(RichtextRawValue{text_chunk});  // keep 3, then the chunk
//   d.push_insert(RichtextRawValue{RichtextStateChunk::anchor(bold, AnchorType::kStart)});
//
// A value holds one chunk, or none for a pure deletion. Text chunks join when the second
// continues the first in the text store and in ids; anchors never join. The diff carries no
// attributes.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>

#include "quom-internal/container/richtext/richtext_state_chunk.h"

namespace quom {

struct RichtextRawValue {
  std::optional<richtext::RichtextStateChunk> chunk;

  // ---- DeltaValue ------------------------------------------------------------------------------
  // Entity units: a text chunk's Unicode length, 1 for an anchor.
  size_t length() const { return chunk ? chunk->entity_len() : 0; }
  static RichtextRawValue empty_value() { return {}; }
  bool can_join(const RichtextRawValue& next) const {
    const richtext::TextChunk* a = chunk ? chunk->as_text() : nullptr;
    const richtext::TextChunk* b = next.chunk ? next.chunk->as_text() : nullptr;
    return a != nullptr && b != nullptr && a->can_merge_right(*b);
  }
  // REQUIRES: can_join(next).
  void join(const RichtextRawValue& next) { chunk->as_text()->merge_right(*next.chunk->as_text()); }
  // Entity offsets [from, to); an anchor only whole.
  RichtextRawValue slice(size_t from, size_t to) const {
    if (from == to) return {};
    return {chunk->_slice(from, to)};
  }

  // Text chunks by bytes and id, anchors by side and style op (the same shared op, or equal ops).
  friend bool operator==(const RichtextRawValue& a, const RichtextRawValue& b);
  friend std::ostream& operator<<(std::ostream& os, const RichtextRawValue& v);
};

// No attributes: every value is the default, and they all compare equal.
struct RichtextRawMeta {
  bool is_empty() const { return true; }
  void compose(const RichtextRawMeta&) {}
  friend bool operator==(const RichtextRawMeta&, const RichtextRawMeta&) = default;
  friend std::ostream& operator<<(std::ostream& os, const RichtextRawMeta&) { return os << "()"; }
};

}  // namespace quom
