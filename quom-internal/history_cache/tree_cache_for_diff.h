// TreeCacheForDiff: the tree diff's record of the moves it knows per target node, with the
// largest lamport and the version those moves cover. The history cache creates one empty per
// tree container and adds the synthetic moves that stand for a shallow root's tree.
//
//   TreeCacheForDiff cache;
//   cache.add(MoveLamportAndID{op, IdFull{1, 5, 2}, true});
//   cache.max_lamport();            // 5
//   cache.moves_of(target);         // ordered by (lamport, peer)
#pragma once

#include <map>
#include <memory>
#include <set>

#include "quom-common/id.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct MoveLamportAndID {
  std::shared_ptr<const TreeOp> op;  // never null
  IdFull id;                         // of the move
  bool effective = false;
};

// Orders moves by lamport, then peer; two moves with equal ones are the same move.
struct MoveByLamportPeer {
  bool operator()(const MoveLamportAndID& a, const MoveLamportAndID& b) const {
    return a.id.idlp() < b.id.idlp();
  }
};

class TreeCacheForDiff {
 public:
  using Moves = std::set<MoveLamportAndID, MoveByLamportPeer>;

  // Raises the largest lamport to the move's, includes the move's id and its target node's id in
  // the version, and adds the move to its target's set unless a move with its lamport and peer
  // is there already (the first one stays).
  void add(MoveLamportAndID move);

  Lamport max_lamport() const { return max_lamport_; }
  const VersionVector& vv() const { return vv_; }
  // The target's moves; empty when it has none.
  const Moves& moves_of(const TreeID& target) const;
  const std::map<TreeID, Moves>& tree() const { return tree_; }

 private:
  Lamport max_lamport_ = 0;
  VersionVector vv_;
  std::map<TreeID, Moves> tree_;
};

}  // namespace quom
