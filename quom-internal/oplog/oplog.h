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

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
  // local transaction, whose ops the graph has already seen; the store may then fold it into the
  // peer's previous change within the merge interval.
  // REQUIRES: the peer's counter in the graph's vv is change.id.counter (remote) or the change's
  // end (commit); every dep is in the graph; the lamport is final. Broken invariants stop the
  // process.
  void insert_new_change(Change change, bool from_txn);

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

  const AppDag& dag() const { return dag_; }
  AppDag& dag() { return dag_; }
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

  AppDag dag_;
  SharedArena arena_;
  std::shared_ptr<std::atomic<int64_t>> visible_op_count_;
  ChangeStore change_store_;
  mutable sync::Mutex<ContainerHistoryCache> history_cache_;
  PendingChanges pending_changes_;
  Configure configure_;
  std::optional<Change> uncommitted_change_;
  std::optional<ImportRollback> import_rollback_;
};

}  // namespace quom
