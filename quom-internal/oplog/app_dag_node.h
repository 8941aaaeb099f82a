// AppDagNode: one node of the causal graph, a run of consecutive changes of one peer, as the
// change store hands it to the op log. Nodes are shared; the op log fills the lazy version vector
// and the has-successor mark.
//
//   std::vector<std::shared_ptr<AppDagNode>> nodes;
//   push_rle_element(nodes, make_dag_node(7, 0, 10, Frontiers(), 5));
//   push_rle_element(nodes, make_dag_node(7, 5, 15, Frontiers(ID{7, 4}), 3));  // joins: 0..8
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/oplog/change_store/once_cell.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct AppDagNode {
  PeerID peer = 0;
  Counter cnt = 0;
  Lamport lamport = 0;
  Frontiers deps;  // of the run's first change
  size_t len = 0;  // atoms
  OnceCell<VersionVector> vv;
  std::atomic<bool> has_succ{false};

  AppDagNode(PeerID p, Counter c, Lamport l, Frontiers d, size_t n)
      : peer(p), cnt(c), lamport(l), deps(std::move(d)), len(n) {}

  int64_t ctr_end() const { return int64_t{cnt} + static_cast<int64_t>(len); }
};

inline std::shared_ptr<AppDagNode> make_dag_node(PeerID peer, Counter cnt, Lamport lamport,
                                                 Frontiers deps, size_t len) {
  return std::make_shared<AppDagNode>(peer, cnt, lamport, std::move(deps), len);
}

// Appends `node`, or merges it into the last node when that one has no successor, has the same
// peer, ends where `node` begins (counters and Lamport times alike), and `node` depends on exactly
// the last node's last atom. A merge adds the length and copies the has-successor mark.
void push_rle_element(std::vector<std::shared_ptr<AppDagNode>>& nodes,
                      std::shared_ptr<AppDagNode> node);

}  // namespace quom
