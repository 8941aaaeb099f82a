#include "quom-internal/dag/ord_id_span.h"

#include "quom-internal/dag/app_dag.h"

namespace quom::dag {

Result<std::optional<std::vector<OrdIdSpan>>, QuomError> ids_to_ord_id_spans(const Frontiers& f,
                                                                             const AppDag& dag) {
  std::vector<OrdIdSpan> spans;
  spans.reserve(f.size());
  for (const ID& id : f) {
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
    if (!node) return std::optional<std::vector<OrdIdSpan>>();
    const AppDagNodeInner& n = **node;
    spans.push_back(OrdIdSpan{.deps = n.deps,
                              .id = n.id_start(),
                              .len = static_cast<uint64_t>(id.counter - n.cnt) + 1,
                              .lamport = n.lamport});
  }
  return std::optional(std::move(spans));
}

}  // namespace quom::dag
