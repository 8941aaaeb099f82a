// OpLog: one document's history, every change it holds, committed locally or received. The
// changes live in the change store, their causal order in the causal graph, per-container indexes
// in the history cache; remote changes waiting for a dependency are parked, and an open import
// keeps its checkpoint here.
//
//   OpLog oplog(arena, config);
//   oplog.insert_new_change(std::move(commit), /*from_txn=*/true);   // the only way in
//   std::optional<ID> id = oplog.idlp_to_id(IdLp{peer, 17});
//   auto replay = oplog.try_iter_from_replay_base_causally(from_vv, from, to_vv, to);
//
// Every operation runs with the document's op-log lock held by the caller. Inside, the causal
// graph takes its own locks first, then the history cache's, the arena's and the change store's
// are each taken and released in turn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/history_cache/container_history_cache.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/import_rollback.h"
#include "quom-internal/oplog/pending_changes.h"
#include "quom-internal/oplog/replay_iter.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct DocState;

// What an import's preflight learned about the incoming changes the op log does not fully hold.
struct ImportPreflight {
  // One of them has every dep in the causal graph.
  bool any_applicable = false;
  // One of them depends on history before the shallow root.
  bool depends_before_shallow_root = false;
  // Applying them may fail after the op log has changed: open an import checkpoint.
  bool needs_checkpoint = false;
  friend bool operator==(const ImportPreflight&, const ImportPreflight&) = default;
};

class OpLog {
 public:
  // An empty history over `arena`: an in-memory change store reading the merge interval of
  // `configure` (its creator resolver installed in the arena), the causal graph over it, a
  // history cache with neither part built, nothing parked, no checkpoint, a visible op count 0.
  OpLog(SharedArena arena, Configure configure);
  OpLog(const OpLog&) = delete;
  OpLog& operator=(const OpLog&) = delete;

  // Records `change` in the graph, the history caches that exist, the arena (the child
  // containers its ops create), the open checkpoint's movable-list references and the store, in
  // that order, then recounts the visible ops. `from_txn`: the change is the commit of the open
  // local transaction, whose ops the graph has already seen and the visible count has already
  // counted (the transaction adds each op's atoms; the recount is then skipped where it would
  // give the same); the store may then fold it into the peer's previous change within the merge
  // interval.
  // REQUIRES: the peer's counter in the graph's vv is change.id.counter (remote) or the change's
  // end (commit); every dep is in the graph; the lamport is final. Broken invariants stop the
  // process. `change` is moved from, or left as it was when the store folds it (typing).
  // Returns the timestamp of the stored change now holding the change's last id.
  int64_t insert_new_change(Change&& change, bool from_txn) {
    const size_t atom_len = change.atom_len();
    return insert_new_change(std::move(change), from_txn, atom_len);
  }
  // The same, for a caller that knows the change's atom length (a transaction counts its ops).
  // With `store`, the caller's hold of the change store's lock serves a typed commit that joins
  // its peer's last change; it is let go before anything else that may take a lock. REQUIRES:
  // atom_len == change.atom_len().
  int64_t insert_new_change(Change&& change, bool from_txn, size_t atom_len,
                            HeldStoreLock* store = nullptr);
  // Records a copy of `change`.
  int64_t insert_new_change(const Change& change, bool from_txn) {
    return insert_new_change(Change(change), from_txn);
  }

  // The (peer, counter) of the atom with this peer and lamport; none when no stored change of the
  // peer covers that lamport.
  std::optional<ID> idlp_to_id(const IdLp& id) const;

  // The greatest timestamp of the changes holding the frontiers' ids, never below 0 (0 for empty
  // frontiers). An id of a stored block that cannot be parsed gives the store's corrupt-block
  // error. REQUIRES: every id is in the history (stops the process otherwise).
  Result<int64_t, QuomError> get_greatest_timestamp(const Frontiers& frontiers) const;

  // visible_op_count = (sum of vv counters) - (sum of shallow-root vv counters), each summed in
  // wrapping 32-bit arithmetic and widened with its sign; written with release ordering.
  void refresh_visible_op_count();

  // The known-part check of an imported batch decoded into `incoming_arena` (known_part.h).
  Result<std::vector<Change>, QuomError> check_and_trim_known_part_in_arena(
      std::vector<Change> changes, const SharedArena& incoming_arena) const;

  // The mode, replay base and causal change iterator of a diff from `from` to `to`
  // (replay_iter.h). The iterator reads this op log: keep it unchanged while it is driven.
  Result<ReplayFromBase, QuomError> try_iter_from_replay_base_causally(const VersionVector& from_vv,
                                                                       const Frontiers& from,
                                                                       const VersionVector& to_vv,
                                                                       const Frontiers& to) const;

  // Import of remote changes (oplog_import.cc).

  // Looks at each change not fully held, in order: one depending on trimmed history sets
  // depends_before_shallow_root and is looked at no further; otherwise its ops may set
  // needs_checkpoint (detached: a movable-list move or set; attached: any op on a list, text, tree
  // or movable list) and known deps set any_applicable. When something applies and no op asked
  // for a checkpoint, the parked changes' ops are tested too. A change with known deps that does
  // not follow its peer is refused (check_follows_its_peer); one with missing deps that does not
  // name the op before it sets needs_checkpoint, since it is checked only once they land. Other
  // errors are the graph's lookups.
  Result<ImportPreflight, QuomError> preflight_import_changes(const std::vector<Change>& changes,
                                                              bool detached) const;
  // The part of `change` the op log does not hold; none when it holds all of it.
  std::optional<Change> trim_the_known_part_of_change(Change change) const;
  // Parks `change` under its missing dependency (peer, counter), recording the slot in the open
  // checkpoint first.
  void push_pending_change(PeerID peer, Counter counter, PendingChange change);
  // Applies every parked change that the landed ops unblock, and what those unblock in turn;
  // each applied span widens `success`. A released change that does not follow its peer, or
  // (under an open checkpoint) whose movable-list moves or sets name elements outside its causal
  // history, is dropped instead, with its span and error in `dropped`; the changes waiting on it
  // stay parked. Other errors are the causal graph's lookups.
  Result<void, QuomError> try_apply_pending(std::vector<ID> landed, VersionRange& success,
                                            std::vector<DroppedChange>& dropped);
  // Inserts a remote change whose deps are all known: its Lamport time is set from theirs, the
  // known part trimmed, the rest's span added to `success`; true when it landed or was known
  // already. The rest must follow its peer (check_follows_its_peer): without `dropped` a change
  // that does not is the error. With `dropped` the change's movable-list element references are
  // checked too under an open checkpoint (check_elem_refs_before_insert), and a refused change is
  // not inserted: it is added to `dropped` and the answer is false.
  Result<bool, QuomError> apply_change_from_remote(PendingChange change, VersionRange& success,
                                                   std::vector<DroppedChange>* dropped = nullptr);
  // A remote change at counter n > 0 of its peer must have seen the op at n - 1 through its deps,
  // as every writer's change does: the graph holds one peer's ops in one chain. The DecodeError
  // "Invalid change <id>: its deps do not include <id>, the op before it of its peer" refuses one
  // that did not; none when it follows. REQUIRES: every dep is in the graph. Errors are the
  // graph's lookups.
  Result<std::optional<QuomError>, QuomError> check_follows_its_peer(const Change& change) const;
  // The check of validate_movable_list_elem_refs_in_import_scope for one change before it is
  // inserted, against the history its deps name and its own earlier ops: the DecodeError that
  // refuses it, or none. Errors are the causal graph's and the change store's lookups.
  Result<std::optional<QuomError>, QuomError> check_elem_refs_before_insert(
      const Change& change) const;
  // Checks that each movable-list move or set inserted under the open checkpoint names an element
  // in the op's causal history; DecodeError "Movable list op <id> targets element <idlp>, which
  // is not in the list's causal history" otherwise. Succeeds without a checkpoint.
  Result<void, QuomError> validate_movable_list_elem_refs_in_import_scope();
  // Checks that each container an op inserted under the open checkpoint acts on was created by
  // the op its id names (a root needs none; one created before a shallow root is taken as the
  // root state holds it): DecodeError "Op on container <id>, which no op of the history creates"
  // otherwise. Ops on a container nothing created would reach the history but not the state, and
  // the two would part. Succeeds without a checkpoint.
  Result<void, QuomError> validate_op_containers_in_import_scope();
  // Both checks of an import before it commits.
  Result<void, QuomError> validate_import_scope() {
    QUOM_TRY(validate_movable_list_elem_refs_in_import_scope());
    return validate_op_containers_in_import_scope();
  }

  // Import checkpoints (oplog_rollback.cc). An open checkpoint records everything the import
  // changes; a begin while one is open replaces it without restoring anything.

  // Opens a checkpoint at `version`, which must equal the graph's vv now.
  void begin_import_rollback_with_version(const ArenaCheckpoint& arena,
                                          std::shared_ptr<const VersionVector> version);
  // Opens a checkpoint at a copy of the graph's vv.
  void begin_import_rollback_with_arena(const ArenaCheckpoint& arena);
  // Closes the checkpoint, keeping everything. Harmless without one.
  void commit_import_rollback();
  // Closes the checkpoint and puts the change store, arena, graph, parked changes and visible op
  // count back as they were at its opening; the history caches are emptied and `state`'s deleted
  // caches cleared. Does nothing without a checkpoint.
  void rollback_import(DocState& state);
  // After a failed import that opened no checkpoint: undoes its arena registrations (parsed
  // blocks referring to them go back to bytes) and clears `state`'s deleted caches.
  void rollback_arena(const ArenaCheckpoint& arena, DocState& state);
  // Loads a snapshot's op-log section into this empty op log. The store's load error is returned
  // before anything changes; a shallow root that does not start a stored node is DecodeError.
  // Either way the caller then empties the op log. Stops the process when the graph is not empty.
  Result<void, QuomError> decode_change_store(BytesView bytes);
  // Empties the op log after a failed snapshot import: arena back to `arena`, a fresh change
  // store, graph and history cache, nothing parked, no transaction, no checkpoint.
  void reset_to_empty_for_failed_snapshot_import(const ArenaCheckpoint& arena, DocState& state);

  // The version a snapshot load reached without an import's checks (its block bodies parse
  // when first read, and nothing replays them): an updates export that hands any of it on checks
  // it first (QuomDoc::export_). Empty once checked; `loaded_history_error` keeps a failed check.
  const VersionVector& unchecked_loaded_vv() const { return unchecked_loaded_vv_; }
  const std::optional<QuomError>& loaded_history_error() const { return loaded_history_error_; }
  void set_loaded_history_check(VersionVector unchecked, std::optional<QuomError> error) {
    unchecked_loaded_vv_ = std::move(unchecked);
    loaded_history_error_ = std::move(error);
  }

  const AppDag& dag() const { return *dag_; }
  AppDag& dag() { return *dag_; }
  const SharedArena& arena() const { return arena_; }
  const ChangeStore& change_store() const { return change_store_; }
  const std::shared_ptr<std::atomic<int64_t>>& visible_op_count() const {
    return visible_op_count_;
  }
  sync::Mutex<ContainerHistoryCache>& history_cache() const { return history_cache_; }
  PendingChanges& pending_changes() { return pending_changes_; }
  const Configure& configure() const { return configure_; }
  std::optional<Change>& uncommitted_change() { return uncommitted_change_; }
  std::optional<ImportRollback>& import_rollback() { return import_rollback_; }
  const std::optional<ImportRollback>& import_rollback() const { return import_rollback_; }

 private:
  OpLog(SharedArena arena, Configure configure, ChangeStore store);

  // Behind a pointer so that the reset after a failed snapshot import can replace it.
  std::unique_ptr<AppDag> dag_;
  SharedArena arena_;
  std::shared_ptr<std::atomic<int64_t>> visible_op_count_;
  ChangeStore change_store_;
  mutable sync::Mutex<ContainerHistoryCache> history_cache_;
  PendingChanges pending_changes_;
  Configure configure_;
  std::optional<Change> uncommitted_change_;
  std::optional<ImportRollback> import_rollback_;
  VersionVector unchecked_loaded_vv_;
  std::optional<QuomError> loaded_history_error_;
  // The last id of each of the latest inserted changes, one per peer, newest first, with the
  // timestamp of the stored change holding it: the frontiers after an import or a commit name
  // them, so the renewed transaction's greatest timestamp needs no store lookup. A peer's
  // entry changes only with that peer's next insertion (a join keeps the holder's timestamp
  // there); anything that puts the store back empties the list.
  struct RecentLastId {
    ID id;
    int64_t timestamp = 0;
  };
  std::array<RecentLastId, 4> recent_last_ids_{};
  size_t recent_last_id_count_ = 0;
  // Records the last id of a change of `len` atoms from `start`, held by a change of `timestamp`.
  void remember_last_id(const ID& start, size_t len, int64_t timestamp) {
    const auto end = static_cast<Counter>(start.counter + static_cast<int64_t>(len));
    if (len != 0 && recent_last_id_count_ != 0 && recent_last_ids_[0].id.peer == start.peer) {
      // Typing: the peer's entry is the newest already.
      recent_last_ids_[0] = RecentLastId{ID{start.peer, static_cast<Counter>(end - 1)}, timestamp};
      return;
    }
    remember_last_id_in_order(start.peer, len, end, timestamp);
  }
  void remember_last_id_in_order(PeerID peer, size_t len, Counter end, int64_t timestamp);
  void forget_recent_last_ids() { recent_last_id_count_ = 0; }
};

}  // namespace quom
