#include "quom-internal/container/richtext/richtext_state_chunk.h"

#include <utility>

#include "base/panic.h"

namespace quom::richtext {

Result<RichtextStateChunk, InvalidUtf8> RichtextStateChunk::try_new(ArenaByteSlice bytes,
                                                                    IdFull id) {
  std::optional<TextChunk> text = TextChunk::try_from_utf8(std::move(bytes), id);
  if (!text) return err(InvalidUtf8{});
  return RichtextStateChunk{std::move(*text)};
}

RichtextStateChunk RichtextStateChunk::_slice(size_t start, size_t end) const {
  if (const TextChunk* t = as_text()) return {t->_slice(start, end)};
  if (start != 0 || end != 1) QUOM_PANIC("a style anchor can only be sliced whole");
  return *this;
}

std::pair<PeerID, int64_t> RichtextStateChunk::unit_id(size_t offset) const {
  if (const TextChunk* t = as_text()) {
    return {t->id().peer, int64_t{t->id().counter} + static_cast<int64_t>(offset)};
  }
  const StyleAnchor& a = *as_anchor();
  return {a.style->peer, int64_t{a.style->cnt} + (a.anchor_type == AnchorType::kEnd ? 1 : 0)};
}

std::string debug_string(const RichtextStateChunk& chunk) {
  if (const TextChunk* t = chunk.as_text()) return "Text(" + debug_string(*t) + ")";
  const StyleAnchor& a = *chunk.as_anchor();
  return "Style { style: " + debug_string(*a.style) +
         ", anchor_type: " + (a.anchor_type == AnchorType::kStart ? "Start" : "End") + " }";
}

std::optional<size_t> pos_type_offset_to_entity_offset(PosType pos_type,
                                                       const RichtextStateChunk& element,
                                                       size_t offset) {
  const TextChunk* t = element.as_text();
  if (t == nullptr) {
    switch (pos_type) {
      case PosType::kUnicode:
        return offset;
      case PosType::kEntity:
        if (offset <= 1) return offset;
        return std::nullopt;
      default:
        if (offset == 0) return 0;
        return std::nullopt;
    }
  }
  const auto len = static_cast<size_t>(t->unicode_len());
  switch (pos_type) {
    case PosType::kBytes: {
      const CharIndex c = t->utf8_offset_to_unicode(offset);
      if (c.exact) return c.index;
      return std::nullopt;
    }
    case PosType::kUtf16: {
      const CharIndex c = t->utf16_offset_to_unicode(offset);
      if (c.exact) return c.index;
      return std::nullopt;
    }
    case PosType::kUnicode:
      return offset;
    case PosType::kEvent:
      if (offset < len) return offset;
      return std::nullopt;
    case PosType::kEntity:
      if (offset <= len) return offset;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quom::richtext
