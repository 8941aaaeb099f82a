// DagCausalIter: yields the node slices of a target set of spans so that every slice comes after
// the slices inside the target it depends on; operations outside the target count as applied.
//
//   auto iter = DagCausalIter::try_new(dag, from_frontiers, vv_from.diff(vv_to).right);
//   while (auto slice = iter->next()) apply(slice->node, slice->start, slice->end);
//
// When several slices are ready, the iterator continues on the peer it just yielded, otherwise
// takes a slice outside the `last` version before one inside it, then the smallest peer, then the
// smallest counter, so the order is reproducible. It works on node slices, not single operations.
// A replay that computes the difference from `last` passes it: its own changes then come at the
// end where the history allows, and the replayed state ends close to `last`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// The operations [start, end) of `node`, as offsets from the node's first operation.
struct CausalSlice {
  AppDagNode node;
  uint32_t start = 0;
  uint32_t end = 0;
};

class DagCausalIter {
 public:
  using Target = boost::container::flat_map<PeerID, CounterSpan>;

  // Reads every node of the target. A target id the graph lacks fails with FrontiersNotFound;
  // loading errors are returned. The graph must outlive the iterator and not change under it.
  static Result<DagCausalIter, QuomError> try_new(const AppDag& dag, Frontiers start, Target target,
                                                  const VersionVector* last = nullptr);

  // The next slice; none when the target is exhausted.
  std::optional<CausalSlice> next();
  // The single last id of the slice just yielded (the start version before the first).
  const Frontiers& frontier() const { return frontier_; }

 private:
  DagCausalIter(const AppDag& dag, Frontiers start, Target target)
      : frontier_(std::move(start)), dag_(&dag), target_(std::move(target)) {}

  // Whether the slice starting at `s` lies inside the `last` version.
  bool in_last(const ID& s) const { return s.counter < last_.get(s.peer); }
  void push_ready(const ID& s) { (in_last(s) ? lists_->last_stack : lists_->stack).push_back(s); }
  // The node of the slice starting at s.
  AppDagNode node_at(const ID& s) const;

  // A slice start the target holds: the node try_new read there (next() reads no node a second
  // time) and how many of its predecessors in the target have not been yielded yet.
  struct Start {
    ID id;
    AppDagNode node;
    uint32_t waiting = 0;
  };
  // A dependency point and the slice start (an index into starts_) waiting for it.
  struct Wait {
    ID dep;
    uint32_t start = 0;
  };

  // Whether the slice starting at s still waits for a predecessor.
  bool waiting(const ID& s) const;
  Start* find_start(const ID& s);

  // An import's replay holds a few slices, so the lists are inline, in one block of their own:
  // the iterator is returned and wrapped several times on its way to the replay, and each move
  // then moves a pointer instead of every entry.
  using Ids = boost::container::small_vector<ID, 4>;
  struct Lists {
    Ids stack;       // slice starts ready to go, last in first out
    Ids last_stack;  // those inside `last`, taken when stack is empty
    // Sorted lists rather than ordered maps, which allocate a node an entry; a long replay sorts
    // them once.
    boost::container::small_vector<Start, 4> starts;  // by id
    // By dependency point; each is met once, when its node is yielded.
    boost::container::small_vector<Wait, 4> waits;
  };

  Frontiers frontier_;
  std::unique_ptr<Lists> lists_ = std::make_unique<Lists>();
  const AppDag* dag_;
  Target target_;       // per peer, the counters still to yield
  VersionVector last_;  // slices inside it wait while others are ready
};

}  // namespace quom
