// QuomDocInner: the shared inner record of one document, which every QuomDoc handle and every
// attached container handle shares. QuomDoc's constructor fills every field, in the order the
// document state's weak reference needs (quom_doc.cc); afterwards the fields stay and only their
// contents change.
//
//   QuomDoc doc;                                         // a full record
//   auto txn_slot = doc.inner()->txn->lock();            // lock order: txn, oplog, state
//   std::weak_ptr<QuomDocInner> weak = doc.inner();
//   std::shared_ptr<QuomDocInner> live = upgrade_doc(weak);  // stops the process once it is gone
//
// A record built directly (QuomDocInner(arena)) is bare: it holds its arena and default settings
// only, with no history, state or transaction slot. Container-state tests use it as the document
// their diffs name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/lock/quom_mutex.h"
#include "quom-internal/utils/subscriber_set.h"

namespace quom {

class OpLog;
struct ChangeStoreInner;
struct DocState;
class DiffCalculator;
struct KeptTextTrackers;
struct Transaction;
class Observer;

// The transaction slot: empty while no transaction is open. Not re-entrant: a thread that holds
// its guard and locks it again deadlocks.
using TxnSlot = std::optional<Transaction>;
using TxnSlotGuard = QuomMutexGuard<TxnSlot>;

// Told of every new peer id of the document with {new peer, its next counter in the history};
// a false answer unsubscribes.
using PeerIdChangeCallback = std::function<bool(const ID&)>;
using PeerIdChangeSubscribers = SubscriberSetWithQueue<std::monostate, PeerIdChangeCallback, ID>;

struct QuomDocInner {
  QuomDocInner() = default;
  explicit QuomDocInner(SharedArena shared_arena) : arena(std::move(shared_arena)) {}
  QuomDocInner(const QuomDocInner&) = delete;
  QuomDocInner& operator=(const QuomDocInner&) = delete;

  SharedArena arena;
  Configure config;
  // The document's peer id; the state reads it whenever it opens a transaction.
  std::shared_ptr<std::atomic<PeerID>> peer = std::make_shared<std::atomic<PeerID>>(0);
  std::shared_ptr<QuomMutex<OpLog>> oplog;
  std::shared_ptr<QuomMutex<DocState>> state;
  std::shared_ptr<Observer> observer;
  std::shared_ptr<QuomMutex<DiffCalculator>> diff_calculator;
  // The text trackers the last import left for the next; read and written only with the op-log
  // lock held, and taken out for the length of an import so that a failed one drops them.
  std::shared_ptr<KeptTextTrackers> import_texts;
  // The transaction slot: empty while no transaction is open.
  std::shared_ptr<QuomMutex<std::optional<Transaction>>> txn;
  // The lock of the op log's first change store, whose word the slot's, the op log's and the
  // state's locks are bits of: a typed character's commit takes the four in one atomic step. A
  // store that replaces the first one has a lock of its own, which the commit then takes apart.
  std::shared_ptr<sync::Mutex<ChangeStoreInner, sync::PairableLock>> history_lock;
  PeerIdChangeSubscribers peer_id_change_subs;
  // Set once by the first start of auto-commit; read with acquire ordering.
  std::atomic<bool> auto_commit{false};
  // True while the state shows a version other than the history's latest; written with release
  // and read with acquire ordering.
  std::atomic<bool> detached{false};
  // The live QuomDoc handles, container handles' included. Kept apart from the shared pointer's
  // own count, which engine code also takes for the length of a call: the drop that takes this
  // to 0 is the one that commits what is pending (QuomDoc::~QuomDoc), and exactly one drop
  // does, whichever threads drop the last handles at once.
  std::atomic<uint64_t> handles{0};
};

// The live document behind `doc`. A document that is gone while one of its states still works
// for it is a broken invariant: the process stops.
std::shared_ptr<QuomDocInner> upgrade_doc(const std::weak_ptr<QuomDocInner>& doc);

}  // namespace quom
