#include "quom-internal/dag/find_common_ancestor.h"

#include <algorithm>
#include <ostream>

namespace quom {

std::ostream& operator<<(std::ostream& os, const MeetAndMode& m) {
  os << "MeetAndMode(";
  if (m.meet) {
    os << *m.meet;
  } else {
    os << "None";
  }
  return os << ", " << m.mode << ")";
}

namespace dag {
namespace {

using SpanList = std::optional<std::vector<OrdIdSpan>>;

// The run of the node holding id, up to id; none when the graph lacks id.
Result<std::optional<OrdIdSpan>, QuomError> run_of(const ID& id, const AppDag& dag) {
  std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
  if (!node) return std::optional<OrdIdSpan>();
  return std::optional(run_up_to(*node, id));
}

Lamport min_last_lamport(const std::vector<OrdIdSpan>& runs) {
  Lamport bound = runs.front().last_lamport();
  for (const OrdIdSpan& r : runs) bound = std::min(bound, r.last_lamport());
  return bound;
}

}  // namespace

OrdIdSpan run_up_to(const AppDagNode& node, const ID& id) {
  return OrdIdSpan{.deps = node->deps,
                   .id = node->id_start(),
                   .len = static_cast<uint64_t>(int64_t{id.counter} - node->cnt) + 1,
                   .lamport = node->lamport};
}

Result<std::optional<std::vector<OrdIdSpan>>, QuomError> deps_to_ord_id_spans(const OrdIdSpan& span,
                                                                              const AppDag& dag) {
  SpanList runs = QUOM_TRY(ids_to_ord_id_spans(span.deps, dag));
  if (!runs || span.id.counter <= 0) return runs;
  const ID prev{span.id.peer, span.id.counter - 1};
  std::optional<OrdIdSpan> r = QUOM_TRY(run_of(prev, dag));
  if (!r) return runs;
  if (std::none_of(runs->begin(), runs->end(),
                   [&](const OrdIdSpan& s) { return s.contains(prev); })) {
    runs->push_back(std::move(*r));
  }
  return runs;
}

Result<bool, QuomError> has_trimmed_history_deps(const Frontiers& f, const AppDag& dag) {
  for (const ID& id : f) {
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
    if (!node) return true;
    SpanList deps = QUOM_TRY(ids_to_ord_id_spans((*node)->deps, dag));
    if (!deps) return true;
  }
  return false;
}

Result<bool, QuomError> all_tips_covered_by_ancestors(const AppDag& dag, const Frontiers& start,
                                                      const std::set<ID>& tips) {
  if (tips.empty()) return true;
  std::vector<OrdIdSpan> remaining;
  remaining.reserve(tips.size());
  for (const ID& tip : tips) {
    std::optional<OrdIdSpan> r = QUOM_TRY(run_of(tip, dag));
    if (!r) return false;
    remaining.push_back(std::move(*r));
  }
  Lamport bound = min_last_lamport(remaining);

  std::vector<OrdIdSpan> stack;
  for (const ID& id : start) {
    std::optional<OrdIdSpan> r = QUOM_TRY(run_of(id, dag));
    if (r) stack.push_back(std::move(*r));
  }
  std::set<ID> visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    const size_t removed =
        std::erase_if(remaining, [&](const OrdIdSpan& tip) { return s.contains(tip.id_last()); });
    if (remaining.empty()) return true;
    if (removed > 0) bound = min_last_lamport(remaining);
    // Nothing below a run older than every remaining tip can reach one.
    if (s.last_lamport() < bound) continue;
    if (!visited.insert(s.id).second) continue;
    SpanList deps = QUOM_TRY(deps_to_ord_id_spans(s, dag));
    if (!deps) continue;
    for (OrdIdSpan& d : *deps) stack.push_back(std::move(d));
  }
  return false;
}

Result<bool, QuomError> new_region_after_all_left_heads(const AppDag& dag, const Frontiers& left,
                                                        const Frontiers& right) {
  const std::set<ID> left_ids(left.begin(), left.end());
  auto inside_left = [&](const ID& x) -> Result<bool, QuomError> {
    if (left_ids.contains(x)) return true;
    return all_tips_covered_by_ancestors(dag, left, std::set<ID>{x});
  };

  std::vector<OrdIdSpan> stack;
  for (const ID& x : right) {
    if (QUOM_TRY(inside_left(x))) continue;
    std::optional<OrdIdSpan> r = QUOM_TRY(run_of(x, dag));
    if (!r) return false;
    stack.push_back(std::move(*r));
  }
  std::set<ID> visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(s.id).second) continue;
    SpanList deps = QUOM_TRY(deps_to_ord_id_spans(s, dag));
    if (!deps) return false;
    Frontiers boundary;
    bool all_left = true;
    for (OrdIdSpan& d : *deps) {
      const ID last = d.id_last();
      if (QUOM_TRY(inside_left(last))) {
        boundary.push(last);
      } else {
        stack.push_back(std::move(d));
        all_left = false;
      }
    }
    // Where the new region enters the left version, it must see every left head.
    if (all_left && boundary != left &&
        !QUOM_TRY(all_tips_covered_by_ancestors(dag, boundary, left_ids))) {
      return false;
    }
  }
  return true;
}

}  // namespace dag
}  // namespace quom
