// The event side of a commit: taking the recorded batches out of a document state, and the
// on-commit callback that delivers them.
//
//   txn.on_commit = on_commit_callback(doc.inner()->observer);
//   std::vector<DocDiff> batches = take_recorded_events(*doc.inner()->state);
#pragma once

#include <memory>
#include <vector>

#include "quom-internal/event/doc_diff.h"
#include "quom-internal/lock/quom_mutex.h"
#include "quom-internal/subscription/observer.h"
#include "quom-internal/txn/transaction.h"

namespace quom {

// Under the state lock: when the state records events, closes its open batch and takes every
// finished batch out, oldest first, leaving none; otherwise none. Taking them out matters beyond
// delivery: recorded diffs hold attached handles, so a batch left in the state keeps the
// document alive.
std::vector<DocDiff> take_recorded_events(QuomMutex<DocState>& state);

// What on_commit_callback returns: takes the recorded batches out of the state and emits each to
// `observer`, in order. A named type, so that a commit can tell it from other callbacks.
struct DeliverRecordedEvents {
  Observer* observer;
  void operator()(const std::shared_ptr<QuomMutex<DocState>>& state,
                  const std::shared_ptr<QuomMutex<OpLog>>& oplog, const IdSpan& span) const;
};

// The callback that a commit runs with no document lock held: DeliverRecordedEvents. It holds
// neither the document nor the observer (a plain pointer also keeps it inside std::function's own
// storage, and every commit of an auto-committing document makes one), so that an open
// transaction in the document's slot does not keep the document alive.
// REQUIRES: `observer` is the document's own, and the callback runs only while the document lives
// (a commit runs it only while it holds the document, which owns the observer).
OnCommitFn on_commit_callback(const std::shared_ptr<Observer>& observer);

}  // namespace quom
