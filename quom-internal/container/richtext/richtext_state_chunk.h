// RichtextStateChunk: one element of the rich-text rope, a text chunk or a style anchor.
//
//   auto text = RichtextStateChunk::try_new(store.slice(0, 2), IdFull{1, 0, 0});  // "ab"
//   RichtextStateChunk start = RichtextStateChunk::anchor(bold, AnchorType::kStart);
//   start.entity_len();   // 1: every anchor is one entity position
//
// One mark contributes exactly two anchors, Start and End, sharing one StyleOp. Copying an
// element copies the slice and shares the text store or the StyleOp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/container/richtext/style_op.h"
#include "quom-internal/container/richtext/text_chunk.h"

namespace quom::richtext {

// The side of a style anchor. The values are fixed.
enum class AnchorType : uint8_t {
  kStart = 0,
  kEnd = 1,
};

struct StyleAnchor {
  SharedStyleOp style;
  AnchorType anchor_type = AnchorType::kStart;
};

// The bytes given to RichtextStateChunk::try_new are not well-formed UTF-8.
struct InvalidUtf8 {
  friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
};

struct RichtextStateChunk {
  // A text element over `bytes`, or InvalidUtf8 when they are malformed.
  static Result<RichtextStateChunk, InvalidUtf8> try_new(ArenaByteSlice bytes, IdFull id);
  static RichtextStateChunk anchor(SharedStyleOp style, AnchorType type) {
    return {StyleAnchor{std::move(style), type}};
  }

  bool is_text() const { return std::holds_alternative<TextChunk>(value); }
  const TextChunk* as_text() const { return std::get_if<TextChunk>(&value); }
  TextChunk* as_text() { return std::get_if<TextChunk>(&value); }
  const StyleAnchor* as_anchor() const { return std::get_if<StyleAnchor>(&value); }

  // unicode_len for text, 1 for an anchor.
  size_t entity_len() const {
    const TextChunk* t = as_text();
    return t ? static_cast<size_t>(t->unicode_len()) : 1;
  }

  // The peer and counter of the unit `offset` into the chunk: text ids run on from the chunk's
  // id; a Start anchor carries its StyleStart op's id and an End anchor the op after it.
  std::pair<PeerID, int64_t> unit_id(size_t offset) const;

  // Entity offsets [start, end): text is sliced (TextChunk::_slice); an anchor only whole,
  // (0, 1); any other range stops the process.
  RichtextStateChunk _slice(size_t start, size_t end) const;

  std::variant<TextChunk, StyleAnchor> value;
};

// "Text(TextChunk { ... })" or "Style { style: StyleOp { ... }, anchor_type: Start }".
std::string debug_string(const RichtextStateChunk& chunk);

// The entity offset inside `element` that an offset in `pos_type` names; none when the offset
// falls inside a character (bytes, UTF-16), past the element, or off an anchor's start.
std::optional<size_t> pos_type_offset_to_entity_offset(PosType pos_type,
                                                       const RichtextStateChunk& element,
                                                       size_t offset);

}  // namespace quom::richtext
