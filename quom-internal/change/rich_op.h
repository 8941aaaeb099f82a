// RichOp: an op seen in the context of its change (peer, Lamport time, timestamp), standing for
// the atoms [start, end) of the op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "quom-common/cow_ptr.h"
#include "quom-common/id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/op/op.h"

namespace quom {

struct ChangesBlock;
class RichOpBlockIter;

class RichOp {
 public:
  // Atoms [start, end) of `op`, one of `change`'s ops, borrowed: both must outlive the rich op.
  // REQUIRES: start < end <= op's atom length (stops the process otherwise).
  static RichOp borrowed(const Change& change, const Op& op, size_t start, size_t end);
  // An owned op, with its change's peer and timestamp and the Lamport time of its first atom.
  // REQUIRES: start < end <= op's atom length.
  static RichOp owned(Op op, PeerID peer, Lamport lamport, int64_t timestamp, size_t start,
                      size_t end);
  // The ops of change `change_index` of a parsed block that overlap the counters [start, end)
  // (changes_block.h, which defines it).
  static RichOpBlockIter new_iter_by_cnt_range(CowPtr<ChangesBlock> block, size_t change_index,
                                               Counter start, Counter end);

  // The whole op, as stored.
  const Op& raw_op() const;
  // The op restricted to [start, end): a copy of the whole op when that is all of it (values and
  // text stay shared), else a sliced one.
  Op op() const;

  PeerID peer() const { return peer_; }
  // Lamport time of the op's first atom.
  Lamport lamport() const { return lamport_; }
  int64_t timestamp() const { return timestamp_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }

 private:
  RichOp(std::variant<const Op*, Op> op, PeerID peer, Lamport lamport, int64_t timestamp,
         size_t start, size_t end);

  std::variant<const Op*, Op> op_;  // borrowed or owned
  PeerID peer_;
  Lamport lamport_;
  int64_t timestamp_;
  size_t start_;
  size_t end_;
};

}  // namespace quom
