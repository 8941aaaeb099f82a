#include "quom-internal/dag/critical_version.h"

#include <algorithm>
#include <queue>
#include <vector>

#include "quom-internal/dag/ord_id_span.h"

namespace quom::dag {

Result<std::optional<Frontiers>, QuomError> latest_single_head_critical_version(const Frontiers& a,
                                                                                const Frontiers& b,
                                                                                const AppDag& dag) {
  using Out = std::optional<Frontiers>;
  std::optional<std::vector<OrdIdSpan>> spans_a = QUOM_TRY(ids_to_ord_id_spans(a, dag));
  if (!spans_a) return Out();
  std::optional<std::vector<OrdIdSpan>> spans_b = QUOM_TRY(ids_to_ord_id_spans(b, dag));
  if (!spans_b) return Out();
  std::priority_queue<OrdIdSpan> heap;
  for (OrdIdSpan& s : *spans_a) heap.push(std::move(s));
  for (OrdIdSpan& s : *spans_b) heap.push(std::move(s));

  while (!heap.empty()) {
    OrdIdSpan t = heap.top();
    heap.pop();
    const ID t_last = t.id_last();
    while (!heap.empty() && heap.top().id.peer == t.id.peer &&
           heap.top().id_last().counter == t_last.counter) {
      heap.pop();
    }
    if (heap.empty()) return Out(Frontiers(t_last));

    const OrdIdSpan& g = heap.top();
    const ID g_last = g.id_last();
    if (t.contains(g_last)) {
      // Both lines are on t's node: t moves back to where g ends.
      t.len = static_cast<uint64_t>(g_last.counter - t.id.counter) + 1;
    } else if (t.len >= 2) {
      // Step back to g's lamport, at least one operation.
      const Lamport g_lamport = g.last_lamport();
      t.len = g_lamport < t.lamport
                  ? 1
                  : std::min<uint64_t>(t.len - 1, uint64_t{g_lamport} - t.lamport + 1);
    } else {
      // t is its node's first operation: continue from everything it depends on.
      std::optional<std::vector<OrdIdSpan>> deps = QUOM_TRY(ids_to_ord_id_spans(t.deps, dag));
      if (!deps) return Out();
      if (t.id.counter > 0) {
        const ID prev{t.id.peer, t.id.counter - 1};
        bool covered = std::any_of(deps->begin(), deps->end(),
                                   [&](const OrdIdSpan& s) { return s.contains(prev); });
        if (!covered) {
          std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(prev));
          if (node) {
            deps->push_back(OrdIdSpan{.deps = (*node)->deps,
                                      .id = (*node)->id_start(),
                                      .len = static_cast<uint64_t>(prev.counter - (*node)->cnt) + 1,
                                      .lamport = (*node)->lamport});
          }
        }
      }
      if (deps->empty()) return Out();
      for (OrdIdSpan& s : *deps) heap.push(std::move(s));
      continue;
    }
    heap.push(std::move(t));
  }
  return Out();
}

}  // namespace quom::dag
