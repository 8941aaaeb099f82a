// Helpers of the causal-graph tests: changes written by hand, and a graph fed like the op log
// feeds it (the graph and the change store get every change).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/dag_node_source.h"

namespace quom::testing {

inline constexpr PeerID kA = 1;
inline constexpr PeerID kB = 2;
inline constexpr PeerID kC = 3;

inline DagChange change(PeerID peer, Counter counter, Counter len, Lamport lamport,
                        std::vector<ID> deps = {}) {
  return DagChange{ID{peer, counter}, lamport, Frontiers(std::move(deps)), len};
}

// The fields of a loaded node that tests compare.
struct NodeShape {
  ID start;
  uint64_t len;
  Frontiers deps;
  bool has_succ;
  friend bool operator==(const NodeShape&, const NodeShape&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const NodeShape& n) {
  return os << n.start << "+" << n.len << " deps " << n.deps << (n.has_succ ? " succ" : "");
}

// The loaded nodes in key order.
inline std::vector<NodeShape> shapes(const AppDag& dag) {
  std::vector<NodeShape> out;
  for (const AppDagNode& n : dag.loaded_nodes()) {
    out.push_back({n->id_start(), n->len, n->deps, n->has_succ});
  }
  return out;
}

// A graph over an in-memory store; `add` records a remote change in both, one block per change.
struct EagerHistory {
  MemDagNodeStore store;
  AppDag dag{store.source()};

  void add(const DagChange& c) {
    dag.handle_new_change(c, false);
    store.push_block({c});
  }
};

}  // namespace quom::testing
