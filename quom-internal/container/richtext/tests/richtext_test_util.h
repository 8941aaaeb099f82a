// Test helpers for the rich-text rope: a text store, chunk and style-op makers, and a document
// that drives the rope the way the text handles do (placement, then entity-index edits).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext::testing {

constexpr uint8_t kBefore = 0x82;  // bold-like rules: expand before
constexpr uint8_t kAfter = 0x84;   // expand after
constexpr uint8_t kBoth = 0x86;
constexpr uint8_t kNone = 0x80;

inline SharedStyleOp style_op(Lamport lamport, PeerID peer, std::string_view key, QuomValue value,
                              uint8_t flag) {
  return SharedStyleOp::make(StyleOp{lamport, peer, static_cast<Counter>(lamport),
                                     InternalString(key), std::move(value),
                                     TextStyleInfoFlag::from_byte(flag)});
}

// An append-only text store handing out slices of what it was given.
class Store {
 public:
  ArenaByteSlice push(std::string_view text) {
    const uint32_t start = bytes_.size();
    bytes_.push(text);
    return bytes_.slice(start, bytes_.size());
  }
  RichtextStateChunk text(std::string_view text, IdFull id) {
    return RichtextStateChunk{TextChunk(push(text), id)};
  }

 private:
  AppendOnlyBytes bytes_;
};

inline RichtextStateChunk start_anchor(const SharedStyleOp& op) {
  return RichtextStateChunk::anchor(op, AnchorType::kStart);
}
inline RichtextStateChunk end_anchor(const SharedStyleOp& op) {
  return RichtextStateChunk::anchor(op, AnchorType::kEnd);
}

// The rope's elements in order, as "text" for text chunks and "<key" / "key>" for anchors.
inline std::vector<std::string> elements_of(const RichtextState& state) {
  std::vector<std::string> out;
  for (const RichtextStateChunk& e : state.tree()) {
    if (const TextChunk* t = e.as_text()) {
      out.emplace_back(t->text());
    } else {
      const StyleAnchor& a = *e.as_anchor();
      const std::string key(a.style->key.str());
      out.push_back(a.anchor_type == AnchorType::kStart ? "<" + key : key + ">");
    }
  }
  return out;
}

// One peer editing one text through the handles' steps.
class Doc {
 public:
  explicit Doc(PeerID peer = 1) : peer_(peer) {}

  // Types `text` at `pos` in `unit`; returns the entity index it went to.
  size_t type(size_t pos, std::string_view text, PosType unit = PosType::kUnicode) {
    const TextInsertPos at = state.get_entity_index_for_text_insert(pos, unit);
    state.insert_at_entity_index(at.entity_index, store.push(text), next_id(text));
    return at.entity_index;
  }
  // Deletes Unicode-unit range [pos, pos + len) of characters, run by run from the last.
  void erase(size_t pos, size_t len, PosType unit = PosType::kUnicode) {
    const EntityRanges ranges = state.get_text_entity_ranges(pos, len, unit);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      state.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
    }
  }
  // Marks [start, end) in `unit` with `op`, placing both ends as typed text would go.
  void mark(size_t start, size_t end, const SharedStyleOp& op, PosType unit = PosType::kUnicode) {
    const auto [range, styles] = state.get_entity_range_and_text_styles_at_range(start, end, unit);
    state.mark_with_entity_index(range.first, range.second, op);
  }
  SharedStyleOp mark(size_t start, size_t end, std::string_view key, QuomValue value,
                     uint8_t flag) {
    SharedStyleOp op = style_op(++lamport_, peer_, key, std::move(value), flag);
    mark(start, end, op);
    return op;
  }

  IdFull next_id(std::string_view text) {
    const IdFull id{peer_, lamport_, counter_};
    const TextLens lens = count_text_lens(text);
    lamport_ += static_cast<Lamport>(lens.unicode);
    counter_ += lens.unicode;
    return id;
  }
  std::string text() const { return state.to_string(); }

  Store store;
  RichtextState state;

 private:
  PeerID peer_;
  Lamport lamport_ = 0;
  Counter counter_ = 0;
};

}  // namespace quom::richtext::testing
