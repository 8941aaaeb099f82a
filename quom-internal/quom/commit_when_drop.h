// CommitWhenDrop: a scope guard that commits the document's open transaction when it goes out of
// scope, filling in the guard's options where the transaction has none of its own. The undo
// manager puts one around each revert.
//
//   {
//     CommitWhenDrop commit(doc, CommitOptions().with_origin("undo"));
//     // ... edits ...
//   }   // committed with origin "undo", unless the transaction has an origin already
#pragma once

#include <utility>

#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {

class CommitWhenDrop {
 public:
  // REQUIRES: `doc` outlives the guard.
  CommitWhenDrop(const QuomDoc& doc, CommitOptions options)
      : doc_(doc), options_(std::move(options)) {}
  CommitWhenDrop(const CommitWhenDrop&) = delete;
  CommitWhenDrop& operator=(const CommitWhenDrop&) = delete;

  // Gives the open transaction the options' origin when its own is empty, the message and the
  // timestamp when it has none; then commits with immediate renewal (commit_internal), so that a
  // new transaction is open afterwards. REQUIRES: the calling thread does not hold the slot.
  ~CommitWhenDrop();

 private:
  const QuomDoc& doc_;
  CommitOptions options_;
};

}  // namespace quom
