// DagNodeSource: what the causal graph needs of the change store to load its nodes lazily, as a
// set of callbacks so that the change store (or the in-memory stand-in below) plugs in without the
// graph depending on it.
//
//   MemDagNodeStore store;
//   store.push_block({change_a, change_b});   // one block of one peer's consecutive changes
//   AppDag dag(store.source());
//
// Both calls hand out the nodes of one block in counter order, one node per change joined with
// push_rle_element, exactly as the block's node list.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

struct DagNodeSource {
  // The nodes of the block with the greatest first id <= id, when that block is id's peer's and
  // holds id; none otherwise (a load error is dropped and shows in corrupt_block_error).
  std::function<std::optional<std::vector<AppDagNode>>(const ID& id)> get_dag_nodes_that_contains;
  // The nodes of the peer's newest block; none when the peer has no block.
  std::function<std::optional<std::vector<AppDagNode>>(PeerID peer)> get_last_dag_nodes_for_peer;
  // The error of a stored block that could not be parsed, once one was met.
  std::function<std::optional<QuomError>()> corrupt_block_error;
};

// The fields of a change that the causal graph reads; the op log fills it from its change.
struct DagChange {
  ID id;                // first operation
  Lamport lamport = 0;  // of the first operation
  Frontiers deps;
  Counter len = 0;  // number of operations

  Counter end() const { return id.counter + len; }
  ID id_last() const { return {id.peer, end() - 1}; }
};

// An in-memory change store of blocks of changes, for tests and benchmarks. Copies share the
// store; it is safe to use from several threads.
class MemDagNodeStore {
 public:
  MemDagNodeStore();

  // Adds a block of one peer's consecutive changes. REQUIRES: non-empty, one peer, counters
  // continuous, not overlapping a stored block.
  void push_block(const std::vector<DagChange>& changes);
  // Makes corrupt_block_error report `error`.
  void set_corrupt_block_error(std::optional<QuomError> error);
  // Number of block reads so far.
  size_t reads() const;

  DagNodeSource source() const;

 private:
  struct Block {
    std::vector<DagChange> changes;
    Counter end = 0;
  };
  struct Inner;

  static std::vector<AppDagNode> nodes_of(const Block& block);

  std::shared_ptr<Inner> inner_;
};

}  // namespace quom
