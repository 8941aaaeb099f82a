// AppDag: a document's causal graph, the op log's index of its history. It holds one node per run
// of one peer's consecutive, chained operations and answers which node holds an id, the lamport of
// an id, the version vector of a frontiers set, the heads of a version vector and whether a version
// lies before the shallow root of a trimmed history.
//
//   AppDag dag(store.source());
//   dag.handle_new_change(change, /*from_txn=*/false);       // every change enters here
//   auto vv = dag.try_frontiers_to_vv(dag.frontiers());      // Result<optional<VersionVector>>
//   auto heads = dag.try_vv_to_frontiers(*vv.value());       // the same frontiers again
//
// Nodes are loaded lazily from the change store: after a snapshot the graph knows only its version
// (`unparsed_vv` equals `vv`), and a lookup below a peer's boundary reads that peer's blocks,
// newest first, until it reaches the id. Loading keeps every cross-peer dependency at the end of a
// node: a node whose middle another node depends on is split there, and a dependency on a node not
// yet loaded is kept as an unhandled dep point until its block arrives.
//
// Every operation runs under the op log's lock. Lookups work through a const reference and load
// through the inner locks, taken in the order node map, unparsed vv, dep points, rollback record.
// Failures come only from the change store and are returned; broken invariants stop the process.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/dag/dag_node_source.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/im_version_vector.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// A change to the unhandled dep points while an import checkpoint records (Added, Removed).
struct UnhandledDepPointLog {
  struct Added {
    ID id;
    friend bool operator==(const Added&, const Added&) = default;
  };
  struct Removed {
    ID id;
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  std::variant<Added, Removed> entry;
  friend bool operator==(const UnhandledDepPointLog&, const UnhandledDepPointLog&) = default;
};

// The graph's part of an import checkpoint: copies of its fields at the checkpoint and the
// journal of what changed since.
struct AppDagRollback {
  Frontiers frontiers;
  std::shared_ptr<const VersionVector> vv;  // the checkpoint version
  VersionVector unparsed_vv;
  Frontiers shallow_root_frontiers;
  Frontiers shallow_root_deps;
  ImVersionVector shallow_root_vv;
  std::optional<AppDagNode> pending_txn_node;
  // The value each key that existed at the checkpoint had before its first replacement.
  std::map<ID, std::optional<AppDagNode>> replaced_entries;
  std::vector<UnhandledDepPointLog> dep_point_log;
};

// The trimmed part of a shallow snapshot: its root's version vector and frontiers.
struct ShallowRoot {
  VersionVector vv;
  Frontiers frontiers;
};

class AppDag {
 public:
  explicit AppDag(DagNodeSource change_store);
  AppDag(const AppDag&) = delete;
  AppDag& operator=(const AppDag&) = delete;

  // The node holding id (the open transaction's node included), loading blocks as needed; none
  // when the graph lacks id (trimmed ids are never read from the store).
  Result<std::optional<AppDagNode>, QuomError> try_get(const ID& id) const;
  Result<std::optional<Lamport>, QuomError> try_get_lamport(const ID& id) const;
  // The lamport a change with these deps receives (0 for none); none when a dep is missing.
  Result<std::optional<Lamport>, QuomError> try_get_change_lamport_from_deps(
      const Frontiers& deps) const;
  // Raises the change's lamport above each dep's; false when a dep is missing.
  bool calc_unknown_lamport_change(DagChange& change) const;

  // The version vector of the node's deps, computed once per node and kept in it.
  Result<ImVersionVector, QuomError> try_ensure_vv_for(const AppDagNode& node) const;
  // The version vector up to and including id; none when the graph lacks id.
  std::optional<ImVersionVector> get_vv(const ID& id) const;
  // None when an id of f is not in the graph.
  Result<std::optional<VersionVector>, QuomError> try_frontiers_to_vv(const Frontiers& f) const;
  Result<Frontiers, QuomError> try_vv_to_frontiers(const VersionVector& vv) const;

  // Whether f lies before (or only partly at) the shallow root; false on a complete history.
  bool is_before_shallow_root(const Frontiers& f) const;
  // Whether an imported change with these deps depends on trimmed history.
  Result<bool, QuomError> try_import_deps_before_shallow_root(const Frontiers& deps) const;

  // Records an operation run of the open local transaction.
  void update_version_on_new_local_op(const Frontiers& deps, const ID& start_id, Lamport lamport,
                                      uint64_t len);
  // Forgets the open transaction's ops (a failed revert cut them): no pending-transaction node,
  // frontiers `oplog_frontiers`, and peer's vector entry `first_counter` (removed at 0).
  void reset_to_txn_start(const Frontiers& oplog_frontiers, PeerID peer, Counter first_counter);
  // Records a committed local change (`from_txn`) or an applied remote change.
  void handle_new_change(const DagChange& change, bool from_txn) {
    handle_new_change(change.id, change.lamport, change.deps, change.len, from_txn);
  }
  // The same, with the dependencies read where the caller keeps them (a commit's, uncopied).
  void handle_new_change(const ID& id, Lamport lamport, const Frontiers& deps, Counter len,
                         bool from_txn) {
    if (!from_txn || !extend_tail_by_commit(id, lamport, deps, len)) {
      handle_new_change_in_general(id, lamport, deps, len, from_txn);
    }
  }
  // Typing's handle_new_change of a commit (from_txn), when the committed run continues the node
  // its peer's last change extended or added: false, with nothing changed, otherwise. Takes no
  // lock and reads nothing outside the graph's memory.
  bool extend_tail_by_commit(const ID& id, Lamport lamport, const Frontiers& deps, Counter len);
  // Inserts the nodes of one of peer's blocks (counter order) below the peer's unparsed boundary.
  void lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const;

  // After a snapshot import: the version becomes vv/frontiers with nothing loaded yet; a shallow
  // snapshot also sets the shallow root and takes the deps of the node starting there as
  // shallow_root_deps. REQUIRES: vv() is empty (stops the process otherwise). A shallow root of
  // more than one id, one no stored change holds, one inside a node, or stored blocks missing
  // between it and the version fail with DecodeError, the shallow fields left unset; vv,
  // frontiers and unparsed vv are set by then.
  Result<void, QuomError> set_snapshot_version(VersionVector vv, Frontiers frontiers,
                                               std::optional<ShallowRoot> shallow);

  // Opens the graph's part of an import checkpoint at `version` (replacing an open one); records
  // only when vv() is not empty. Commit drops the record.
  void begin_import_rollback(std::shared_ptr<const VersionVector> version);
  void commit_import_rollback();
  // Puts the graph back as it was when the checkpoint opened: the nodes (those started since are
  // removed, those replaced since come back), vv, frontiers, the shallow-root fields, the unparsed
  // vv, the unhandled dep points and the open transaction's node; the record is dropped. Does
  // nothing without a record.
  void rollback_import();
  std::optional<AppDagRollback> rollback_record() const;

  const Frontiers& frontiers() const { return frontiers_; }
  const VersionVector& vv() const { return vv_; }
  const Frontiers& shallow_root_frontiers() const { return shallow_root_frontiers_; }
  const Frontiers& shallow_root_deps() const { return shallow_root_deps_; }
  const ImVersionVector& shallow_root_vv() const { return shallow_root_vv_; }
  bool is_shallow() const { return !shallow_root_vv_.empty(); }
  const std::optional<AppDagNode>& pending_txn_node() const { return pending_txn_node_; }

  // Snapshots of the inner state, for checks and tests.
  std::vector<AppDagNode> loaded_nodes() const;
  VersionVector unparsed_vv() const;
  std::vector<ID> unhandled_dep_points() const;

 private:
  using NodeMap = std::map<ID, AppDagNode>;

  // The node of `map` holding id, if any.
  static NodeMap::iterator find_node(NodeMap& map, const ID& id);
  // find_node, stepping first from where the last lookup of id's peer ended: walks of the graph
  // go from node to neighbouring node. REQUIRES: `map` is the locked map.
  NodeMap::iterator find_node_near(NodeMap& map, const ID& id) const;
  // Records the entry at the node's key for the rollback journal, then puts the node there.
  NodeMap::iterator insert_node(NodeMap& map, AppDagNode node) const;
  // The peer's newest loaded node, for a change of the peer starting at `counter` (the peer's
  // version). REQUIRES: the peer has a loaded node (stops the process otherwise).
  NodeMap::iterator newest_node_of(NodeMap& map, PeerID peer, Counter counter);
  // handle_new_change for every case; the public one keeps typing's commit inline.
  [[gnu::noinline]] void handle_new_change_in_general(const ID& id, Lamport lamport,
                                                      const Frontiers& deps, Counter len,
                                                      bool from_txn);
  // handle_new_change's end for a change that does not extend a node: a node of its own.
  void add_change_node(const ID& id, Lamport lamport, const Frontiers& deps, Counter len);
  // Step C: keeps each cross-peer dep at the end of a node. REQUIRES: `map` is the locked map.
  void handle_deps_break_points(NodeMap& map, const Frontiers& deps, PeerID peer) const;
  void record_map_entry_before_replacement(const ID& key, std::optional<AppDagNode> old) const;
  void record_unhandled_dep_point_added(const ID& id) const;
  // Trimmed history: 0 <= id.counter < shallow_root_vv[id.peer].
  bool is_trimmed(const ID& id) const;
  // Loads the peer's newest block when nothing at or above `counter` - 1 is loaded.
  void ensure_newest_node_loaded(PeerID peer, Counter counter) const;
  // Loads id's peer down to id as a lookup would, but a block missing on the way is a
  // DecodeError rather than a stop: the version came from a snapshot's bytes.
  Result<void, QuomError> load_snapshot_blocks_down_to(const ID& id) const;

  DagNodeSource change_store_;
  mutable sync::Mutex<NodeMap> node_map_;
  // Where find_node_near last found a node, one slot per hash of the peer. Used only under
  // node_map_'s lock, and cleared where nodes leave the map (insertions keep map iterators).
  static constexpr size_t kNodeFingers = 8;
  mutable std::array<std::optional<NodeMap::iterator>, kNodeFingers> node_fingers_;
  // The node the last new change extended or added: the next change of its peer, when it starts
  // where the node ends, extends it without a search. Used under node_map_'s lock or with the
  // graph held exclusively, and cleared with the fingers.
  std::optional<NodeMap::iterator> tail_;
  Frontiers frontiers_;
  VersionVector vv_;
  Frontiers shallow_root_frontiers_;
  Frontiers shallow_root_deps_;
  ImVersionVector shallow_root_vv_;
  mutable sync::Mutex<VersionVector> unparsed_vv_;
  // Whether unparsed_vv_ has an entry; written with it, under its lock.
  mutable std::atomic<bool> any_unparsed_{false};
  mutable sync::Mutex<std::set<ID>> unhandled_dep_points_;
  std::optional<AppDagNode> pending_txn_node_;
  // The last committed transaction's pending node, whose storage the next one reuses.
  std::optional<AppDagNode> spare_txn_node_;
  mutable sync::Mutex<std::optional<AppDagRollback>> rollback_;
  bool rollback_recording_ = false;
};

}  // namespace quom
