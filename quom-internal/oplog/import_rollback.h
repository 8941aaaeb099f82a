// ImportRollback: the op log's single import checkpoint, open from the start of an import scope
// to its commit or rollback. The op log hands its records to the causal graph and the change
// store while it inserts changes, and notes every movable-list move or set it inserts so that the
// import can check the elements they name before it commits.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/arena/checkpoint.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/oplog/change_store/change_store_rollback.h"
#include "quom-internal/oplog/pending_changes.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// A movable-list move or set op inserted while a checkpoint is open.
struct MovableListElemRef {
  PeerID op_peer = 0;      // of the change holding the op
  Counter op_counter = 0;  // the op's counter
  IdLp elem;               // the element the op moves or sets, as the op names it
  ContainerIdx container = ContainerIdx::from_u32(0);
  Lamport op_lamport = 0;  // of the op's first atom

  friend bool operator==(const MovableListElemRef&, const MovableListElemRef&) = default;
};

struct ImportRollback {
  // Its checkpoint version (the op log's version at the opening) is shared with the graph's record.
  ChangeStoreRollback change_store;
  PendingChangesRollback pending;
  ArenaCheckpoint arena;
  std::vector<MovableListElemRef> movable_list_refs;
  // The containers the inserted ops act on (a run of ops on one container noted once).
  std::vector<ContainerIdx> op_containers;

  ImportRollback(std::shared_ptr<const VersionVector> version, const ArenaCheckpoint& arena)
      : change_store(std::move(version)), arena(arena) {}

  const VersionVector& version() const { return *change_store.checkpoint_vv; }
};

}  // namespace quom
