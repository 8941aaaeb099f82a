#include "quom-internal/dag/shrink_frontiers.h"

#include <algorithm>
#include <queue>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "quom-internal/dag/app_dag.h"

namespace quom::version {
namespace {

struct Candidate {
  ID id;
  Lamport lamport;
};

// A node of the ancestor walk, ordered by its last lamport, then peer.
struct PendingNode {
  AppDagNode node;

  friend bool operator<(const PendingNode& a, const PendingNode& b) {
    if (a.node->last_lamport() != b.node->last_lamport()) {
      return a.node->last_lamport() < b.node->last_lamport();
    }
    return a.node->peer < b.node->peer;
  }
};

// Whether x is an ancestor of r (r's own node included). The walk goes newest first and does not
// expand nodes older than x, which cannot lead to it.
Result<bool, QuomError> is_ancestor(const Candidate& x, const ID& r, const AppDag& dag) {
  std::optional<AppDagNode> start = QUOM_TRY(dag.try_get(r));
  if (!start) return err(QuomError::FrontiersNotFound{r});
  std::priority_queue<PendingNode> heap;
  boost::unordered_flat_set<ID, std::hash<ID>> visited;
  heap.push({std::move(*start)});
  while (!heap.empty()) {
    AppDagNode n = heap.top().node;
    heap.pop();
    if (n->peer == x.id.peer && n->contains_counter(x.id.counter)) return true;
    if (n->last_lamport() < x.lamport) continue;
    for (const ID& d : n->deps) {
      std::optional<AppDagNode> m = QUOM_TRY(dag.try_get(d));
      // A missing dep lies in the trimmed history.
      if (!m || !visited.insert((*m)->id_start()).second) continue;
      heap.push({std::move(*m)});
    }
  }
  return false;
}

}  // namespace

Result<Frontiers, QuomError> try_shrink_frontiers(const Frontiers& f, const AppDag& dag) {
  if (f.size() <= 1) return f;
  std::vector<Candidate> candidates;
  candidates.reserve(f.size());
  for (const ID& id : f) {
    std::optional<Lamport> lamport = QUOM_TRY(dag.try_get_lamport(id));
    if (!lamport) return err(QuomError::FrontiersNotFound{id});
    candidates.push_back({id, *lamport});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.lamport < b.lamport; });

  std::vector<ID> kept;
  for (auto x = candidates.rbegin(); x != candidates.rend(); ++x) {
    bool covered = false;
    for (auto r = kept.rbegin(); r != kept.rend() && !covered; ++r) {
      covered = QUOM_TRY(is_ancestor(*x, *r, dag));
    }
    if (!covered) kept.push_back(x->id);
  }
  return Frontiers(std::move(kept));
}

}  // namespace quom::version
