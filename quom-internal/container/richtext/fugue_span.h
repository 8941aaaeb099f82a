// The elements of the diff tracker's CRDT rope: a run of consecutive units inserted by one peer
// (FugueSpan), its visibility (Status) and what it holds (RichtextChunk).
//
//   FugueSpan span;
//   span.id = IdFull{1, 0, 0};
//   span.content = RichtextChunk::text(0, 10);
//   FugueSpan right = span.split(4);   // span keeps units 0..4, right holds 4..10
//   FugueSpan::can_merge(span, right);  // true: right continues span
//
// A chunk names its content by two u32 fields; the four highest `start` values are reserved
// markers (move anchor, the two style anchors, unknown content), so text index ranges stay below
// them. Unit k of a span has counter id.counter + k and Lamport id.lamport + k.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "base/panic.h"
#include "quom-common/id.h"
#include "quom-internal/container/richtext/richtext_state_chunk.h"

namespace quom::richtext {

// The peer of the placeholder span that stands for content the tracker does not know.
inline constexpr PeerID kUnknownPeer = kPeerIdMax;

// Visibility of a run of units in one version.
struct Status {
  bool future = false;       // inserted by an op outside the version
  int16_t delete_times = 0;  // how many ops inside the version deleted it

  bool is_activated() const { return !future && delete_times == 0; }

  friend bool operator==(const Status&, const Status&) = default;
};

// The decoded forms of a RichtextChunk.
struct ChunkText {
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const ChunkText&, const ChunkText&) = default;
};
struct ChunkStyleAnchor {
  uint32_t id = 0;
  AnchorType anchor_type = AnchorType::kStart;
  friend bool operator==(const ChunkStyleAnchor&, const ChunkStyleAnchor&) = default;
};
struct ChunkUnknown {
  uint32_t len = 0;
  friend bool operator==(const ChunkUnknown&, const ChunkUnknown&) = default;
};
struct ChunkMoveAnchor {
  friend bool operator==(const ChunkMoveAnchor&, const ChunkMoveAnchor&) = default;
};
using RichtextChunkValue = std::variant<ChunkText, ChunkStyleAnchor, ChunkUnknown, ChunkMoveAnchor>;

struct RichtextChunk {
  // Reserved `start` values; every lower start is a text range start..end.
  static constexpr uint32_t kMoveAnchor = 0xFFFFFFFC;
  static constexpr uint32_t kEndAnchor = 0xFFFFFFFD;
  static constexpr uint32_t kStartAnchor = 0xFFFFFFFE;
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  uint32_t start = 0;
  uint32_t end = 0;

  // REQUIRES: start <= end < kMoveAnchor.
  static RichtextChunk text(uint32_t start, uint32_t end) { return {start, end}; }
  static RichtextChunk unknown(uint32_t len) { return {kUnknown, len}; }
  static RichtextChunk style_anchor(uint32_t style, AnchorType type) {
    return {type == AnchorType::kStart ? kStartAnchor : kEndAnchor, style};
  }
  static RichtextChunk move_anchor() { return {kMoveAnchor, kMoveAnchor}; }

  bool is_text() const { return start < kMoveAnchor; }
  bool is_unknown() const { return start == kUnknown; }
  RichtextChunkValue value() const;

  // Units: the range length for text, the length for unknown content, 1 for an anchor.
  uint32_t len() const {
    if (start < kMoveAnchor) return end - start;
    return start == kUnknown ? end : 1;
  }

  // Texts merge when `other` starts where this ends; unknown content always merges; anchors
  // never do.
  bool can_merge(const RichtextChunk& other) const {
    if (is_text()) return other.is_text() && end == other.start;
    return is_unknown() && other.is_unknown();
  }
  // REQUIRES: can_merge(other). Appends `other`.
  void merge_right(const RichtextChunk& other) {
    if (is_text()) {
      end = other.end;
    } else {
      end += other.end;
    }
  }
  // REQUIRES: left.can_merge(*this). Prepends `left`.
  void merge_left(const RichtextChunk& left) {
    if (is_text()) {
      start = left.start;
    } else {
      end += left.end;
    }
  }

  // Units from..to of this chunk. An anchor can only be taken whole (one unit); unknown content
  // becomes unknown content of the range's length; text becomes the sub-range. A range that does
  // not fit stops the process.
  RichtextChunk _slice(uint32_t from, uint32_t to) const;

  friend bool operator==(const RichtextChunk&, const RichtextChunk&) = default;
};

// "RichtextChunk { value: Text(5..8) }"; the values print as "Text(5..8)",
// "StyleAnchor { id: 2, anchor_type: Start }", "Unknown(7)", "MoveAnchor".
std::string debug_string(const RichtextChunkValue& value);
std::string debug_string(const RichtextChunk& chunk);
std::ostream& operator<<(std::ostream& os, const RichtextChunk& chunk);

// One run of consecutive units inserted by one peer, in the tracker's rope.
struct FugueSpan {
  IdFull id;                          // first unit
  OptCompactId real_id;               // the content's id in the document; absent while unknown
  Status status;                      // visibility in the version the tracker shows
  std::optional<Status> diff_status;  // visibility in a diff's target version
  OptCompactId origin_left;           // the unit left of the first one when it was inserted
  OptCompactId origin_right;          // the unit right of it then
  RichtextChunk content;

  uint32_t len() const { return content.len(); }
  uint32_t active_len() const { return status.is_activated() ? len() : 0; }
  // The id of unit k.
  ID id_at(uint32_t k) const { return {id.peer, id.counter + static_cast<Counter>(k)}; }

  // True when `right` continues `left` exactly: the same peer, visibility and right origin,
  // consecutive ids (and real ids), `right` inserted right after `left`'s last unit, and
  // contents that merge.
  static bool can_merge(const FugueSpan& left, const FugueSpan& right);
  // REQUIRES: can_merge(*this, right). This span grows by `right`'s content.
  void merge_right(const FugueSpan& right) { content.merge_right(right.content); }
  // REQUIRES: can_merge(left, *this). This span starts with `left`: it takes left's id, real id
  // and left origin, and its content grows at the front.
  void merge_left(const FugueSpan& left) {
    id = left.id;
    real_id = left.real_id;
    origin_left = left.origin_left;
    content.merge_left(left.content);
  }

  // Splits at 0 < k < len(): this span keeps units 0..k; the returned span holds k..len with
  // ids (and the real id) advanced by k, unit k - 1 as its left origin, the same right origin
  // and the same statuses.
  FugueSpan split(uint32_t k);

  friend bool operator==(const FugueSpan&, const FugueSpan&) = default;
};

// "FugueSpan { id: ..., real_id: ..., status: ..., diff_status: ..., origin_left: ...,
// origin_right: ..., content: ... }" (for test messages).
std::ostream& operator<<(std::ostream& os, const FugueSpan& span);

}  // namespace quom::richtext
