// DeleteSpan and DeleteSpanWithId: a run of deleted positions of a sequence, with the id of the
// element at its lowest position.
//
//   DeleteSpan{5, 3}    forward: deletes positions 5, 6, 7 of the list as it was (every atom at 5)
//   DeleteSpan{5, -3}   backward: deletes positions 3, 4, 5, its atoms from 5 downwards
//
// A span of length 1 counts as both directions. Spans merge when one continues the other (typing
// Delete repeatedly grows a forward span, Backspace a backward one) and slice by atom offsets.
// Spans the engine builds are trusted; spans read from received data go through
// DeleteSpan::from_decoded first, so that every later computation fits 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"

namespace quom {

struct DeleteSpan {
  enum class Direction : uint8_t { kForward, kBackward };

  int64_t pos = 0;
  int64_t signed_len = 0;

  // A span read from received data: refused with DecodeDataCorruptionError unless its length is
  // at most 2^31 - 1 atoms (an op's length must fit a counter) and `pos` lies within the signed
  // 32-bit range, so that every position derived from it fits 64 bits.
  static Result<DeleteSpan, QuomError> from_decoded(int64_t pos, int64_t signed_len);

  // Forward when signed_len is positive. A single atom counts as both directions where spans
  // merge; is_single tells.
  Direction direction() const {
    return signed_len > 0 ? Direction::kForward : Direction::kBackward;
  }
  bool is_single() const { return signed_len == 1 || signed_len == -1; }

  // |signed_len|, computed without overflow for every value.
  uint64_t len() const {
    return signed_len < 0 ? uint64_t{0} - static_cast<uint64_t>(signed_len)
                          : static_cast<uint64_t>(signed_len);
  }
  size_t atom_len() const { return len(); }
  size_t content_len() const { return len(); }

  // Where a continuing deletion acts: pos forward, pos + signed_len backward.
  int64_t next_pos() const { return signed_len > 0 ? pos : pos + signed_len; }
  // Just past the span on the side it started from: pos + 1 backward, pos forward.
  int64_t prev_pos() const { return signed_len > 0 ? pos : pos + 1; }
  // The lowest and highest position deleted, in the list as it was before the span.
  int64_t first_deleted_pos() const { return signed_len > 0 ? pos : pos + signed_len + 1; }
  int64_t last_deleted_pos() const { return signed_len > 0 ? pos + signed_len - 1 : pos; }

  // Whether `next`, deleted right after this span, continues it (repeated Delete or Backspace):
  //   both single          next.pos == pos, or next.pos == pos - 1
  //   this longer          next.pos == next_pos()
  //   next longer          pos == next.prev_pos()
  //   both longer than 1   the same direction and next.pos == next_pos()
  bool is_mergable(const DeleteSpan& next) const;

  // Extends this span by `next`, which must continue it (the process stops otherwise):
  //   both longer than 1   next.pos == next_pos() and the same direction; the lengths add
  //   this longer          next.pos == next_pos(); this grows by one in its own direction
  //   next longer          pos == next.prev_pos(); next's direction, its length + 1
  //   both single          equal positions give +2; pos == next.pos + 1 gives -2
  void merge(const DeleteSpan& next);

  friend bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

// A deletion with the id of the element at its lowest deleted position; the deleted elements
// carry consecutive counters of that peer in position order.
struct DeleteSpanWithId {
  ID id_start;
  DeleteSpan span;

  size_t atom_len() const { return span.atom_len(); }
  size_t content_len() const { return span.atom_len(); }

  // Whether `next` continues this deletion: the same peer, and either both forward (or single)
  // with next at the same position and the following counters, or both backward (or single) with
  // next just below this span and the preceding counters.
  bool is_mergable(const DeleteSpanWithId& next) const;
  // id_start takes the smaller counter; the spans merge by DeleteSpan::merge.
  // REQUIRES: is_mergable(next).
  void merge(const DeleteSpanWithId& next);
  // merge(next) when is_mergable(next); false, with nothing changed, otherwise.
  // Inline for a single deleted atom, as Delete and Backspace make: a commit joins one to the run
  // it continues at every keystroke.
  bool try_merge(const DeleteSpanWithId& next) {
    constexpr uint64_t kSmall = uint64_t{1} << 61;
    if (id_start.peer != next.id_start.peer) return false;
    const int64_t pos = span.pos, len = span.signed_len;
    // Below 2^61 in magnitude the sums fit 64 bits; larger spans take the general path.
    if (!next.span.is_single() || static_cast<uint64_t>(pos) + kSmall >= 2 * kSmall ||
        static_cast<uint64_t>(len) + kSmall >= 2 * kSmall) [[unlikely]] {
      return try_merge_other(next);
    }
    const int64_t counter = id_start.counter, next_counter = next.id_start.counter;
    const int64_t atoms = len < 0 ? -len : len;
    // Repeated Delete: the same position, the next counters.
    if (len > 0 || len == -1) {
      if (next.span.pos == pos && next_counter == counter + atoms) {
        span.signed_len = atoms + 1;
        return true;
      }
    }
    // Repeated Backspace: just below the run, the preceding counters.
    if (len < 0 || len == 1) {
      const int64_t below = len == 1 || len == -1 ? pos - 1 : pos + len;
      if (next.span.pos == below && next_counter + 1 == counter) {
        span.signed_len = -(atoms + 1);
        id_start.counter = next.id_start.counter;
        return true;
      }
    }
    return false;
  }

  // Atoms [from, to), in the span's own order: a forward span keeps pos and moves id_start by
  // from; a backward span of length L moves pos down by from and id_start by L - to. Counters
  // saturate at the largest Counter. REQUIRES: from <= to <= atom_len().
  DeleteSpanWithId slice(size_t from, size_t to) const;

  friend bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;

 private:
  bool try_merge_other(const DeleteSpanWithId& next);
};

// "DeleteSpan { pos: 5, signed_len: -3 }" and
// "DeleteSpanWithId { id_start: 20@1, span: DeleteSpan { pos: 5, signed_len: -3 } }".
std::string debug_string(const DeleteSpan& span);
std::string debug_string(const DeleteSpanWithId& span);
std::ostream& operator<<(std::ostream& os, const DeleteSpan& span);
std::ostream& operator<<(std::ostream& os, const DeleteSpanWithId& span);

}  // namespace quom
