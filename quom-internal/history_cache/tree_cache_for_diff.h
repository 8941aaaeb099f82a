// TreeCacheForDiff: the tree diff's record of the moves of one tree container at one version.
// Replaying a version's tree ops in Lamport order (ties by peer), each move takes effect or not;
// a node hangs where its last effective move put it. The cache keeps every applied move per
// target node with that verdict, and moves between versions by taking out (retreating) the
// newest moves and applying (forwarding) the target version's ones again, oldest first, so that
// it always equals the Lamport-order replay of the version it stands at.
//
//   TreeCacheForDiff& cache = *entry.tree_diff_cache.lock();
//   cache.checkout(entry.tree, vv, min_lamport, max_lamport);   // bounds from the causal graph
//   cache.get_parent_with_id(node);                             // {Root, position, id of move}
//
// The history cache creates one empty per tree container, and for a shallow history adds the
// synthetic moves (`add`) that stand for the nodes at the shallow root.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/delta/tree_delta.h"
#include "quom-internal/version/version_vector.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

class TreeParentToChildrenCache;

// One tree op of the history, by the (lamport, peer) of its id.
struct GroupedTreeOpInfo {
  std::shared_ptr<const TreeOp> value;  // never null
  Counter counter = 0;
};
using TreeOpsByLamport = std::map<IdLp, GroupedTreeOpInfo>;

struct MoveLamportAndID {
  std::shared_ptr<const TreeOp> op;  // never null
  IdFull id;                         // of the move
  bool effective = false;
};

// Orders moves by lamport, then peer; two moves with equal ones are the same move. Looks moves
// up by their IdLp too.
struct MoveByLamportPeer {
  using is_transparent = void;
  bool operator()(const MoveLamportAndID& a, const MoveLamportAndID& b) const {
    return a.id.idlp() < b.id.idlp();
  }
  bool operator()(const MoveLamportAndID& a, const IdLp& b) const { return a.id.idlp() < b; }
  bool operator()(const IdLp& a, const MoveLamportAndID& b) const { return a < b.id.idlp(); }
};

// The parent an op gives its target: Node, Root, or Deleted for a delete and for the reserved
// deleted-root parent. Its position: none for a delete.
TreeParentId parent_given_by(const TreeOp& op);
std::optional<FractionalIndex> position_given_by(const TreeOp& op);

// The id reported for a node without an effective move.
inline constexpr IdFull kNoEffectiveMoveId{kPeerIdMax, 0, 0};

// Where a node's last effective move put it, and that move's id.
struct ParentWithId {
  TreeParentId parent;                      // Unexist without an effective move
  std::optional<FractionalIndex> position;  // none for a delete and without a move
  IdFull id;                                // kNoEffectiveMoveId without a move
};

class TreeCacheForDiff {
 public:
  using Moves = std::set<MoveLamportAndID, MoveByLamportPeer>;
  using Nodes = std::unordered_map<TreeID, Moves>;

  // A synthetic move of the shallow root, taken as it comes: raises the largest lamport to the
  // move's, includes the move's id and its target node's id in the version, and adds the move to
  // its target's set unless a move with its lamport and peer is there already (the first one
  // stays).
  void add(MoveLamportAndID move);

  // Applies one move of the history, deciding whether it takes effect: it must create its target
  // (a create whose id is the target's) or move a target that has an effective move; its new
  // parent must be the root, the deleted root, or a node with an effective move; and the target
  // may be neither that parent nor one of its ancestors. Raises the largest lamport, includes
  // the move's id in the version (saturating at the largest counter), and adds the move with its
  // verdict to its target's set. Returns the verdict.
  // REQUIRES: the target has no move with the same lamport and peer (stops the process).
  bool apply(MoveLamportAndID move);
  // Removes and returns the target's move with that lamport and peer; none when the node or the
  // move is not there.
  std::optional<MoveLamportAndID> take(TreeID target, Lamport lamport, PeerID peer);

  // The parent, position and id of the node's last effective move; Unexist, no position and
  // kNoEffectiveMoveId for a node without one (or unknown).
  ParentWithId get_parent_with_id(TreeID node) const;
  // get_parent_with_id's parent alone, for the walks.
  TreeParentId parent_of(TreeID node) const;
  // The node's last effective move; null without one.
  const MoveLamportAndID* last_effective_move(TreeID node) const;
  // Whether `parent` lies in a deleted subtree: Deleted is, Root and Unexist are not, a node is
  // when its own parent is.
  bool is_parent_deleted(const TreeParentId& parent) const;
  // Whether `maybe_ancestor` is `parent` itself or one of its ancestors. False when the node has
  // no moves at all or `parent` is no node.
  bool is_ancestor_of(TreeID maybe_ancestor, const TreeParentId& parent) const;

  // Moves the cache to version `v`: nothing when it stands there; otherwise retreats every move
  // from `min_lamport` on and forwards the ops of `ops` that `v` holds from `min_lamport` up to
  // max(`max_lamport`, min_lamport), then stands at `v`. `min_lamport` is the least Lamport time
  // of the ops in which the cache's version and `v` differ (none when they are equal), and
  // `max_lamport` bounds the Lamport times of v's ops (the frontiers' changes).
  void checkout(const TreeOpsByLamport& ops, const VersionVector& v,
                std::optional<Lamport> min_lamport, Lamport max_lamport);

  // For every op of `ops` with a Lamport time from `min_lamport` up to the largest applied, the
  // newest first: takes its move out and calls on_taken(const MoveLamportAndID&) when the cache
  // held it. Then the largest lamport becomes min(itself, min_lamport - 1) (0 for 0).
  template <class OnTaken>
  void retreat(const TreeOpsByLamport& ops, Lamport min_lamport, OnTaken&& on_taken);
  // Calls fn(MoveLamportAndID) with a new move (not yet applied, not effective) for every op of
  // `ops` that `v` holds with a Lamport time in [lo, hi], oldest first.
  template <class Fn>
  static void for_each_op_to_forward(const TreeOpsByLamport& ops, const VersionVector& v,
                                     Lamport lo, Lamport hi, Fn&& fn);

  // Appends a Create item for every descendant of `node` filed in `children`, each under its
  // parent with its last effective move's position and id: the node's children first, each
  // generation sorted by position (absent first), then Lamport and peer of that move, the
  // last-sorted child's subtree expanded first. A child without an effective move, one whose
  // move names another parent, or one without a position stops the process.
  void push_children_creation(TreeID node, const TreeParentToChildrenCache& children,
                              std::vector<TreeDeltaItem>& out) const;

  // Whether the first diff has seeded the cache. Seeding sets the flag and, for a shallow
  // history, moves the version to the shallow root's (its nodes are in already).
  bool seeded() const { return seeded_; }
  void seed(std::optional<VersionVector> shallow_root_vv);

  void set_vv(VersionVector vv) { vv_ = std::move(vv); }

  Lamport max_lamport() const { return max_lamport_; }
  const VersionVector& vv() const { return vv_; }
  // The target's moves; empty when it has none.
  const Moves& moves_of(const TreeID& target) const;
  const Nodes& tree() const { return tree_; }

 private:
  bool takes_effect(const TreeOp& op, const IdFull& id, const TreeParentId& parent) const;
  bool has_effective_move(TreeID node) const { return last_effective_move(node) != nullptr; }

  Lamport max_lamport_ = 0;
  VersionVector vv_;
  Nodes tree_;
  bool seeded_ = false;
};

template <class OnTaken>
void TreeCacheForDiff::retreat(const TreeOpsByLamport& ops, Lamport min_lamport,
                               OnTaken&& on_taken) {
  if (max_lamport_ >= min_lamport) {
    auto first = ops.lower_bound(IdLp{0, min_lamport});
    auto it = ops.upper_bound(IdLp{kPeerIdMax, max_lamport_});
    while (it != first) {
      --it;
      if (std::optional<MoveLamportAndID> taken =
              take(it->second.value->target(), it->first.lamport, it->first.peer)) {
        on_taken(*taken);
      }
    }
  }
  max_lamport_ = std::min(max_lamport_, min_lamport == 0 ? 0 : min_lamport - 1);
}

template <class Fn>
void TreeCacheForDiff::for_each_op_to_forward(const TreeOpsByLamport& ops, const VersionVector& v,
                                              Lamport lo, Lamport hi, Fn&& fn) {
  if (hi < lo) return;
  const auto end = ops.upper_bound(IdLp{kPeerIdMax, hi});
  for (auto it = ops.lower_bound(IdLp{0, lo}); it != end; ++it) {
    const auto& [key, info] = *it;
    if (info.counter < 0 || info.counter >= v.get(key.peer)) continue;
    fn(MoveLamportAndID{info.value, IdFull{key.peer, key.lamport, info.counter}, false});
  }
}

}  // namespace quom
