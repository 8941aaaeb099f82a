#include "quom-internal/change/rich_op.h"

#include "base/panic.h"

namespace quom {
namespace {

Lamport op_lamport(const Change& change, const Op& op) {
  return change.lamport + static_cast<Lamport>(int64_t{op.counter} - change.id.counter);
}

}  // namespace

RichOp::RichOp(std::variant<const Op*, Op> op, PeerID peer, Lamport lamport, int64_t timestamp,
               size_t start, size_t end)
    : op_(std::move(op)),
      peer_(peer),
      lamport_(lamport),
      timestamp_(timestamp),
      start_(start),
      end_(end) {
  QUOM_CHECK(start_ < end_ && end_ <= raw_op().atom_len());
}

RichOp RichOp::borrowed(const Change& change, const Op& op, size_t start, size_t end) {
  return RichOp(&op, change.id.peer, op_lamport(change, op), change.timestamp, start, end);
}

RichOp RichOp::owned(Op op, PeerID peer, Lamport lamport, int64_t timestamp, size_t start,
                     size_t end) {
  return RichOp(std::move(op), peer, lamport, timestamp, start, end);
}

const Op& RichOp::raw_op() const {
  if (const Op* const* borrowed = std::get_if<const Op*>(&op_)) return **borrowed;
  return std::get<Op>(op_);
}

Op RichOp::op() const {
  const Op& whole = raw_op();
  if (start_ == 0 && end_ == whole.atom_len()) return whole;
  return whole.slice(start_, end_);
}

}  // namespace quom
