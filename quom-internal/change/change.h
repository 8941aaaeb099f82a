// Change: the unit of history, a run of ops made by one peer in one commit, with the version it
// was made on, a timestamp and an optional commit message.
//
//   Change c{ID{7, 10}, 30, deps, 100, nullptr, ops};
//   c.atom_len();                       // atoms of all ops
//   Change mid = c.slice(2, 4);         // ids 12@7 and 13@7, Lamport 32, deps {11@7}
//   if (last.can_merge_right(next, 1000)) { ... }   // the change store folds next into last
//
// Atom k of the change (from 0) has counter id.counter + k and Lamport lamport + k. Copies copy
// the ops one by one (their values and text stay shared) and share deps and the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/bytes.h"
#include "quom-common/id.h"
#include "quom-internal/op/counter_math.h"
#include "quom-internal/op/op.h"
#include "quom-internal/version/frontiers.h"
#include "quom_rle/rle_vec.h"

namespace quom {

struct Change {
  ID id;  // of the first atom
  Lamport lamport = 0;
  Frontiers deps;
  int64_t timestamp = 0;
  std::shared_ptr<const std::string> commit_msg;  // null: no message
  RleVec<Op> ops;                                 // consecutive counters from id.counter

  // Last op's end counter - first op's counter; 0 without ops.
  size_t atom_len() const {
    if (ops.empty()) return 0;
    return static_cast<size_t>(ops.back().ctr_end() - int64_t{ops.front().counter});
  }
  size_t content_len() const { return atom_len(); }
  // id.counter + atom_len(), in 64 bits.
  int64_t ctr_end() const { return int64_t{id.counter} + static_cast<int64_t>(atom_len()); }

  // The id of the atom with Lamport `lamport`; none when the change holds no such atom.
  std::optional<ID> id_at_lamport(Lamport lamport) const;

  // Whether `next` can be appended to this change as one: the same peer; next starts where this
  // one ends; next depends on exactly one id, of the same peer; next's timestamp is at most
  // `interval` after this one's (a next change stamped earlier always passes); and equal commit
  // messages (both absent, or the same text). Never fails, whatever the values.
  bool can_merge_right(const Change& next, int64_t interval) const {
    if (id.peer != next.id.peer) return false;
    if (int64_t{next.id.counter} != ctr_end()) return false;
    const ID* const dep = next.deps.single();
    if (!dep || dep->peer != id.peer) return false;
    // Timestamps come from other peers too: their difference may not fit 64 bits.
    if (int64_t gap = 0; !__builtin_sub_overflow(next.timestamp, timestamp, &gap)) {
      if (gap > interval) return false;
    } else if (i128{next.timestamp} - i128{timestamp} > i128{interval}) {
      return false;
    }
    return same_message(commit_msg, next.commit_msg);
  }

  // Atoms [from, to): ops cut to that range (not merged), id and lamport moved by from, deps the
  // single id just before the range when from > 0 (else this change's deps), the same timestamp
  // and message. Stops the process with "assertion failed: from < to" or
  // "assertion failed: to <= self.atom_len()".
  Change slice(size_t from, size_t to) const;

  // The id of the last atom (id.counter - 1 without ops), and the change's id span; counters
  // saturate at the 32-bit limits.
  ID id_last() const {
    return {id.peer, saturating_counter_add(id.counter, static_cast<int64_t>(atom_len()) - 1)};
  }
  IdSpan id_span() const;

  // Both absent, or the same text.
  static bool same_message(const std::shared_ptr<const std::string>& a,
                           const std::shared_ptr<const std::string>& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
  }
};

// "Change { id: 10@7, lamport: 30, deps: Frontiers([]), timestamp: 100, commit_msg: None,
// ops: RleVec { vec: [...] } }".
std::string debug_string(const Change& change);
std::ostream& operator<<(std::ostream& os, const Change& change);

}  // namespace quom
