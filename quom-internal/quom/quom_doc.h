// QuomDoc: a cheap shared handle to one replicated document. Every copy reaches the same
// QuomDocInner; attached container handles hold one each, so a document lives as long as any
// handle of it.
//
//   QuomDoc doc;                                          // a new, empty document
//   std::optional<TextHandler> body = doc.try_get_text("body");   // handler/handler.h
//   doc.config_text_style(office_rules);
//   VersionVector before = doc.oplog_vv();
//
//   doc.start_auto_commit();                              // a transaction is open from now on
//   Subscription events = doc.subscribe_root([](const DiffEvent& e) { /* ... */ });
//   CommitOptions renew;
//   renew.immediate_renew = true;
//   auto [pending, slot] = doc.commit_internal(renew, false);   // events delivered here
//
// Lock order inside a document: transaction slot, op log, document state, diff calculator. The
// settings are cells of their own (Configure) and need no document lock. Events are delivered on
// the committing thread once the commit has released every document lock.
//
// Dropping the last handle (container handles count) commits the open transaction and opens no
// new one; then the document is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/subscription/event_callback.h"
#include "quom-internal/utils/subscription.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct Handler;
struct MapHandler;
class TextHandler;
struct MovableListHandler;
struct TreeHandler;
struct DocDiff;
enum class EventTriggerKind : uint8_t;
struct ImportStatus;
struct ParsedBlob;

class QuomDoc {
 public:
  // A new, empty document: empty history and state, a random peer id, auto-commit off, attached.
  // A failing random source stops the process.
  QuomDoc();
  // Another handle to the document of `inner`. REQUIRES: inner is not null.
  explicit QuomDoc(std::shared_ptr<QuomDocInner> inner);
  QuomDoc(const QuomDoc& other);
  // The moved-from handle holds no document; only its destruction and assignment are allowed.
  QuomDoc(QuomDoc&& other) noexcept;
  QuomDoc& operator=(QuomDoc other) noexcept;
  // The drop of the document's last handle commits the open transaction (commit_internal with
  // default options, the slot kept and then released, nothing renewed). Exactly one of several
  // handles dropped at once on several threads is the last. REQUIRES: the caller holds none of
  // the document's locks (a container handle dropped under the state lock is never the last,
  // since the lock's holder holds a handle).
  ~QuomDoc();

  // Copies the settings of `config` into this document's own cells: the text style rules (per-key
  // and default), record_timestamp, merge_interval, detached_editing and the decoded-value cache
  // limit (as their setters do). The deleted-root set is not copied; the cells stay this
  // document's, so later changes of `config` do not reach it.
  void set_config(const Configure& config);
  // Stores the setting. Enabling it on a detached document also commits the open transaction,
  // takes a new peer id (renew_peer_id) while the slot is still held, and renews the transaction
  // with the commit's pending options: the edits made on the old version get a peer of their own.
  void set_detached_editing(bool enable) const;
  // Stores the limit and trims the state store's decoded-value cache to it (and the shallow-root
  // store's, when the state has one), under the state lock.
  void set_decoded_value_cache_limit(uint64_t limit);
  // Replaces the per-key text style rules by those of `config`; the document's default rule stays.
  void config_text_style(const StyleConfigMap& config);

  // True for any root id whose name is not a mergeable-child name; otherwise whether the state
  // knows the container (DocState::does_container_exist).
  bool has_container(const ContainerID& id) const;
  // The attached handle of the id's kind, or none when has_container is false. A plain root is
  // created empty in the state when it is asked for.
  std::optional<Handler> get_handler(const ContainerID& id) const;
  // get_handler of the root of that name and kind; none only for a mergeable-child name that the
  // state does not know.
  std::optional<MapHandler> try_get_map(std::string_view name) const;
  std::optional<TextHandler> try_get_text(std::string_view name) const;
  std::optional<MovableListHandler> try_get_movable_list(std::string_view name) const;
  std::optional<TreeHandler> try_get_tree(std::string_view name) const;

  // A copy of the history's version vector: every change the document holds.
  VersionVector oplog_vv() const;

  // Takes a new random peer id (never 18446744073709551615) and tells the peer-id listeners
  // {new peer, its next counter in the history}, after the state lock is released. With
  // auto-commit on, an open transaction is first committed under the old peer and the renewed one
  // takes the new peer. REQUIRES: with auto-commit off, no transaction is open (the process stops
  // otherwise); with it on, the caller does not hold the slot while a transaction is open.
  void renew_peer_id() const;

  // ---- Events (subscription/observer.h) ------------------------------------------------------
  // Starts the state's event recording (a document never subscribed records nothing) and
  // registers `callback` for every batch from now on. Dropping the result unsubscribes.
  Subscription subscribe_root(EventCallback callback) const;
  // Registers a listener of peer-id changes: it gets {new peer, that peer's next counter}; a
  // false answer unsubscribes it.
  Subscription subscribe_peer_id_change(PeerIdChangeCallback callback) const;
  // Closes the state's open event batch and delivers every recorded batch, in order. For import
  // and checkout, once their document locks are released.
  void emit_events() const;
  // As emit_events, returning the batches instead of delivering them.
  std::vector<DocDiff> drop_pending_events() const;

  // ---- Transactions and auto-commit ----------------------------------------------------------
  // A new transaction (not put into the slot) whose commit delivers the recorded events. Errors:
  //   TransactionError "QuomDoc is in readonly detached mode. To make it writable in detached
  //       mode, call `set_detached_editing(true)`."  detached while detached editing is off
  //   those of Transaction::new_with_origin
  // REQUIRES: the caller holds the slot, or otherwise keeps others from opening a transaction.
  Result<Transaction, QuomError> txn_with_origin(std::string_view origin) const;
  // Switches auto-commit on (for good) and opens a transaction with the empty origin in the
  // empty slot, unless the document is read-only detached. A transaction that cannot be opened
  // leaves the slot empty (start_auto_commit_checked, renew_txn.h, returns why).
  void start_auto_commit() const;
  // With auto-commit on and the document editable, opens a transaction in the empty slot and gives
  // it `options` (Transaction::set_options); otherwise, and when the slot holds one already, the
  // options are dropped. On an older version with detached editing on, a peer with later
  // operations is first renewed. A transaction that still cannot be opened leaves the slot empty
  // (renew_auto_commit_txn, renew_txn.h, returns why).
  void renew_txn_if_auto_commit(std::optional<CommitOptions> options) const;
  // The same, reopening `committed` (a finished transaction of this document, which
  // commit_internal handed back) in place of a new one when it has a value.
  void renew_txn_if_auto_commit(std::optional<CommitOptions> options,
                                std::optional<Transaction>& committed) const;
  // Gives the open transaction `options` (origin, message, timestamp); dropped without one.
  void set_next_commit_options(const CommitOptions& options) const;
  // Makes room in the open transaction for `more` ops beyond those it holds, for a caller about
  // to record about that many (a bulk load): its op list is then not moved as they come.
  // Nothing without an open transaction.
  void reserve_local_ops(size_t more) const;
  // Commits the slot's transaction with `options` over its own (origin, message, timestamp where
  // given) and delivers the events once the slot is released. Returns the pending options of an
  // empty transaction (only with `return_pending_options`; an origin given in `options` is not
  // carried over) and, unless the slot was released inside (`immediate_renew`), the guard of the
  // still-locked, empty slot. With `immediate_renew` the next transaction (empty origin, the
  // pending options) is open before the slot is released. A transaction the events' subscribers
  // opened in the slot meanwhile is committed by the same call. With auto-commit off nothing is
  // committed: (none, the guard). A renewal refused under the document's peer (renewed meanwhile,
  // with later operations than the version shown) is tried again as renew_txn_if_auto_commit
  // does, under a new peer; one that still fails leaves the slot empty, the commit made, and the
  // next edit returns the cause (renew_txn.h). With `committed` given, the last transaction it
  // committed without renewal is moved there, finished, for the renewal to reopen.
  // REQUIRES: the calling thread does not hold the slot.
  std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>> commit_internal(
      const CommitOptions& options, bool return_pending_options,
      std::optional<Transaction>* committed = nullptr) const;

  // ---- Export (doc_export.cc) ----------------------------------------------------------------
  // The blob of `mode`: export_inner with the history check on. (`export` is a keyword.)
  Result<Bytes, QuomEncodeError> export_(const ExportMode& mode) const;
  // Commits the open transaction with the slot kept, writes the blob of `mode`, releases the
  // slot and renews the transaction (auto-commit on) on every path. With `validate`, a block of
  // the stored history that could not be parsed, recorded before or while writing, fails the
  // export with DecodeError "cannot parse change block <first id>: <failure>". Updates and
  // UpdatesInRange fail only so. Snapshot and SnapshotAt write mode-3 bodies (fast_snapshot.h);
  // SnapshotAt first refuses a version the history cannot reach with FrontiersNotFound.
  // ShallowSnapshot and StateOnly fail for now with InternalError.
  // REQUIRES: the caller holds none of the document's locks.
  Result<Bytes, QuomEncodeError> export_inner(const ExportMode& mode, bool validate) const;

  // ---- Import (doc_import.cc) ----------------------------------------------------------------
  // Merges another replica's blob: commits the open transaction keeping the slot, runs
  // import_without_emitting, delivers every recorded batch (the import's as one batch of trigger
  // Import and `origin`) while the slot is still held, releases the slot and renews the
  // transaction, whatever the result. Subscribers must not edit this document from the delivery.
  // Errors are those of import_without_emitting; after ImportUpdatesThatDependsOnOutdatedVersion
  // the applicable part stays applied and its events are delivered. Every other failure leaves
  // the history, the registry, the parked changes and the state as they were.
  // REQUIRES: the caller holds none of the document's locks.
  Result<ImportStatus, QuomError> import_with_history_mode(BytesView bytes,
                                                           const InternalString& origin,
                                                           bool lenient_values) const;
  // The import without the transaction handling and the delivery. After the header check
  // (parse_blob_header's errors): mode 1 is ImportWhenInTxn while the state is in a transaction,
  // else ImportUnsupportedEncodingMode, like mode 2; mode 3 into an attached document without
  // history, parked changes or state is loaded whole (decode_snapshot), otherwise its op-log
  // section is imported as changes; mode 4 is imported as changes. REQUIRES: the caller holds the
  // transaction slot and no other document lock.
  Result<ImportStatus, QuomError> import_without_emitting(BytesView bytes,
                                                          const InternalString& origin,
                                                          bool lenient_values) const;
  // The changes of `blob` into the history and, when attached, the state moved by their diff
  // (a fresh single-use calculator; from the empty version for an isolated batch of root-map
  // writes). Detached: the history only, nothing recorded. When nothing can be inserted now the
  // changes are parked and the root containers they write are created empty. Errors:
  //   DecodeError "cannot parse change block ..."   a corrupt block recorded earlier; untouched
  //   decode_oplog_changes', the known-part check's and the preflight's errors
  //   ImportUpdatesThatDependsOnOutdatedVersion      changes needing history before the shallow
  //       root: untouched when detached or when nothing else applies, else the rest applied
  //   the insertion's, the movable-list reference check's, the diff calculation's, the
  //   recalculation's and DocState::apply_diff's errors, all rolled back
  // REQUIRES: the caller holds the transaction slot and no other document lock.
  Result<ImportStatus, QuomError> import_changes_and_apply_delta_to_state_if_needed(
      const ParsedBlob& blob, bool lenient_values, const InternalString& origin) const;

  // ---- Fork (fork.cc) ------------------------------------------------------------------------
  // A new, attached document with this one's history, state and settings (all but the deleted
  // roots), its own peer id, and auto-commit started when this one has it. Attached: the pending
  // edits are committed here first; with a complete history the fork takes this one's stored
  // history blocks and state entries over in memory, shared copy-on-write, and copies the long
  // text states this one holds decoded; a shallow history travels as a snapshot (fork.cc).
  // Detached: the fork ends at the version this document
  // shows. A document whose snapshot cannot be written or loaded again is not forked; this one is
  // left as it was (its pending edits committed). Errors, converted from the export's where it
  // writes (QuomError::from):
  //   DecodeError "... would not load again: ..."   a state the loader would refuse, such as a
  //       value that is not valid UTF-8
  //   Unknown "Not implemented: fork_at on shallow docs"   a detached shallow document
  //   the snapshot export's and the fork's import or load errors
  // REQUIRES: the caller holds none of the document's locks.
  Result<QuomDoc, QuomError> fork() const;

  // ---- Checkout (checkout.cc) ----------------------------------------------------------------
  // Moves the state to `frontiers` while the history stays as it is; the diffs of the move are
  // recorded (with recording on) as one batch of origin "checkout" and trigger Checkout, which
  // emit_events delivers and drop_pending_events returns. REQUIRES: the caller holds the
  // transaction slot, with no transaction open in it, and no other document lock.
  Result<void, QuomError> _checkout_without_emitting(const Frontiers& frontiers,
                                                     bool to_shrink_frontiers) const;
  // The checkout itself, with the batch's origin and trigger kind. With `to_shrink_frontiers` the
  // target is first cut to its heads. A target equal to the state's version only sets the
  // detached flag (to whether it differs from the history's latest version); a shrunk target
  // equal to it changes nothing. Otherwise the flag is set before the state is changed, also for
  // a target that is the latest version, and stays set when the change fails; after a move to the
  // latest version every plain root the calculation touched exists in the state. Errors, the
  // state unchanged in every case:
  //   TransactionError "checkout requires the transaction mutex to be held"   the slot is free
  //   SwitchToVersionBeforeShallowRoot   the target lies before the shallow history's start
  //   FrontiersNotFound {id}   an id of the target with a negative counter, a peer the history
  //                            lacks, or a counter at or past the history's for its peer
  //   NotFoundError "Cannot find the current state version <frontiers>" and
  //   NotFoundError "Cannot find the specified version <frontiers>"   (debug forms)
  //   those of the shrinking, the diff calculation and DocState::apply_diff
  Result<void, QuomError> _checkout_without_emitting_with_event(const Frontiers& frontiers,
                                                                bool to_shrink_frontiers,
                                                                InternalString origin,
                                                                EventTriggerKind by) const;
  // Checks out the history's latest version with `origin` and trigger Import, delivers the
  // recorded events (the slot still held), takes a new peer id when detached editing is on, and
  // clears the detached flag. Commits nothing. An error is the checkout's; the flag is then as
  // the failed checkout left it. REQUIRES: as _checkout_without_emitting.
  Result<void, QuomError> _checkout_to_latest_without_commit_with_event(
      InternalString origin) const;

  // Detached while detached editing is off: no edit is accepted.
  bool is_readonly_detached() const {
    return is_detached() && !inner_->config.detached_editing->load(std::memory_order_acquire);
  }

  PeerID peer_id() const { return inner_->peer->load(std::memory_order_acquire); }
  const Configure& config() const { return inner_->config; }
  bool is_detached() const { return inner_->detached.load(std::memory_order_acquire); }
  bool auto_commit() const { return inner_->auto_commit.load(std::memory_order_acquire); }
  const std::shared_ptr<QuomDocInner>& inner() const { return inner_; }

  // The same document.
  friend bool operator==(const QuomDoc& a, const QuomDoc& b) { return a.inner_ == b.inner_; }

 private:
  std::shared_ptr<QuomDocInner> inner_;
};

}  // namespace quom
