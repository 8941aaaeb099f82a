// The meet search of find_common_ancestor.h: the special cases of empty and one-peer versions,
// then a lamport-ordered walk of both versions back to where they meet.
#include "quom-internal/dag/find_common_ancestor.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/panic.h"

namespace quom::dag {
namespace {

using SpanList = std::optional<std::vector<OrdIdSpan>>;

// The side from which a run was reached. The values order the walk: Shared > Right > Left.
enum class NodeType : uint8_t { kLeft = 0, kRight = 1, kShared = 2 };

struct WalkElem {
  OrdIdSpan run;
  NodeType type = NodeType::kLeft;
  // Heads of the starting version this run was reached from; tracked once a side branches.
  std::vector<ID> tips;

  friend bool operator<(const WalkElem& a, const WalkElem& b) {
    if (auto c = a.run <=> b.run; c != 0) return c < 0;
    if (a.type != b.type) return a.type < b.type;
    return a.tips < b.tips;
  }
};

bool same_run(const OrdIdSpan& a, const OrdIdSpan& b) {
  return a.id == b.id && a.lamport == b.lamport && a.len == b.len && a.deps == b.deps;
}

class MeetWalk {
 public:
  MeetWalk(const AppDag& dag, const Frontiers& from, const Frontiers& to, bool both_single)
      : dag_(dag), from_(from), to_(to), both_single_(both_single), from_multi_(from.size() >= 2) {}

  Result<MeetAndMode, QuomError> run() {
    QUOM_TRY(push_start(from_, NodeType::kLeft, from_multi_));
    QUOM_TRY(push_start(to_, NodeType::kRight, to_.size() >= 2));
    QUOM_TRY(walk());
    if (meet_.size() >= 2) meet_ = QUOM_TRY(reduce_candidates());
    return decide();
  }

 private:
  Result<void, QuomError> push_start(const Frontiers& f, NodeType type, bool track_tips) {
    SpanList runs = QUOM_TRY(ids_to_ord_id_spans(f, dag_));
    if (!runs) QUOM_PANIC("the versions of a meet search should be in the dag");
    for (OrdIdSpan& r : *runs) {
      std::vector<ID> tips;
      if (track_tips) tips.push_back(r.id_last());
      push(WalkElem{std::move(r), type, std::move(tips)});
    }
    return {};
  }

  void push(WalkElem e) {
    heap_.push_back(std::move(e));
    std::push_heap(heap_.begin(), heap_.end());
  }
  WalkElem pop() {
    std::pop_heap(heap_.begin(), heap_.end());
    WalkElem e = std::move(heap_.back());
    heap_.pop_back();
    return e;
  }
  const WalkElem& top() const { return heap_.front(); }

  void reach_root(const WalkElem& e) {
    if (e.tips.empty()) {
      reached_roots_.insert(e.run.id_last());
    } else {
      reached_roots_.insert(e.tips.begin(), e.tips.end());
    }
  }

  Result<void, QuomError> walk() {
    while (!heap_.empty()) {
      WalkElem e = pop();
      const ID last = e.run.id_last();
      while (!heap_.empty() &&
             (same_run(top().run, e.run) ||
              (top().run.id.peer == last.peer && top().run.id_last().counter == last.counter))) {
        WalkElem t = pop();
        if (t.type != e.type) e.type = NodeType::kShared;
        for (const ID& tip : t.tips) {
          if (std::find(e.tips.begin(), e.tips.end(), tip) == e.tips.end()) e.tips.push_back(tip);
        }
      }
      if (heap_.empty()) {
        if (e.type == NodeType::kShared) {
          meet_.push(last);
        } else {
          reach_root(e);
        }
        return {};
      }
      if (e.type == NodeType::kShared) {
        meet_.push(last);
        continue;
      }
      if (e.type == NodeType::kLeft) no_left_processed_ = false;

      const WalkElem& t = top();
      const ID t_last = t.run.id_last();
      if (t.run.id.peer == e.run.id.peer && e.run.contains(t_last) && t.type != e.type) {
        // The other side ends inside this run: cut it there so the two merge next.
        e.run.len = static_cast<uint64_t>(int64_t{t_last.counter} - e.run.id.counter) + 1;
        push(std::move(e));
        continue;
      }
      if (e.run.len > 1) {
        // Nothing left in the heap reaches above the next run's last lamport.
        const Lamport t_lamport = t.run.last_lamport();
        e.run.len = t_lamport >= e.run.lamport
                        ? std::min<uint64_t>(e.run.len - 1, uint64_t{t_lamport} - e.run.lamport + 1)
                        : 1;
        push(std::move(e));
        continue;
      }

      SpanList deps = QUOM_TRY(deps_to_ord_id_spans(e.run, dag_));
      if (!deps) {
        history_gap_ = true;
        continue;
      }
      if (deps->empty()) {
        reach_root(e);
        continue;
      }
      const bool new_tips = e.tips.empty() && deps->size() >= 2;
      for (OrdIdSpan& d : *deps) {
        std::vector<ID> tips = new_tips ? std::vector<ID>{d.id_last()} : e.tips;
        push(WalkElem{std::move(d), e.type, std::move(tips)});
      }
      both_single_ = false;
    }
    return {};
  }

  // Whether c (whose run is c_run) is an ancestor of k, or k itself.
  Result<bool, QuomError> is_ancestor_or_equal(const OrdIdSpan& c_run, const ID& k) {
    std::optional<AppDagNode> node = QUOM_TRY(dag_.try_get(k));
    if (!node) return false;
    const ID c = c_run.id_last();
    const Lamport c_lamport = c_run.last_lamport();
    std::vector<OrdIdSpan> stack{run_up_to(*node, k)};
    std::set<ID> visited;
    while (!stack.empty()) {
      OrdIdSpan s = std::move(stack.back());
      stack.pop_back();
      if (s.contains(c)) return true;
      if (s.last_lamport() < c_lamport) continue;
      if (!visited.insert(s.id).second) continue;
      SpanList deps = QUOM_TRY(deps_to_ord_id_spans(s, dag_));
      if (!deps) continue;
      for (OrdIdSpan& d : *deps) stack.push_back(std::move(d));
    }
    return false;
  }

  // Drops every candidate that is an ancestor of (or equal to) a newer kept one.
  Result<Frontiers, QuomError> reduce_candidates() {
    SpanList runs = QUOM_TRY(ids_to_ord_id_spans(meet_, dag_));
    if (!runs) QUOM_PANIC("meet candidates should be in dag");
    std::sort(runs->begin(), runs->end());
    std::vector<ID> kept;
    for (auto c = runs->rbegin(); c != runs->rend(); ++c) {
      bool covered = false;
      for (auto k = kept.rbegin(); k != kept.rend() && !covered; ++k) {
        covered = QUOM_TRY(is_ancestor_or_equal(*c, *k));
      }
      if (!covered) kept.push_back(c->id_last());
    }
    return Frontiers(std::move(kept));
  }

  Result<MeetAndMode, QuomError> decide() {
    bool covered = false;
    if (!history_gap_)
      covered = QUOM_TRY(all_tips_covered_by_ancestors(dag_, meet_, reached_roots_));
    if (!covered) {
      // A meet on the edge of trimmed history is still the meet; otherwise there is none.
      if (QUOM_TRY(has_trimmed_history_deps(meet_, dag_))) {
        return MeetAndMode{std::move(meet_), DiffMode::kCheckout};
      }
      return MeetAndMode{std::nullopt, DiffMode::kCheckout};
    }
    if (meet_ != from_ && !no_left_processed_) {
      return MeetAndMode{std::move(meet_), DiffMode::kCheckout};
    }
    if (from_multi_ && !QUOM_TRY(new_region_after_all_left_heads(dag_, from_, to_))) {
      return MeetAndMode{std::nullopt, DiffMode::kCheckout};
    }
    return MeetAndMode{std::move(meet_),
                       both_single_ ? DiffMode::kLinear : DiffMode::kImportGreaterUpdates};
  }

  const AppDag& dag_;
  const Frontiers& from_;
  const Frontiers& to_;
  std::vector<WalkElem> heap_;  // a max-heap
  Frontiers meet_;
  std::set<ID> reached_roots_;
  bool history_gap_ = false;
  bool no_left_processed_ = true;
  bool both_single_;
  const bool from_multi_;
};

}  // namespace

Result<MeetAndMode, QuomError> try_find_meet_and_mode(const AppDag& dag, const Frontiers& from,
                                                      const Frontiers& to) {
  auto must_get = [&dag](const ID& id) -> Result<AppDagNode, QuomError> {
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
    if (!node) QUOM_PANIC("the versions of a meet search should be in the dag");
    return std::move(*node);
  };

  if (to.empty()) return MeetAndMode{Frontiers(), DiffMode::kCheckout};

  if (from.empty()) {
    if (to.size() >= 2) return MeetAndMode{Frontiers(), DiffMode::kImportGreaterUpdates};
    // One chain back to a root is linear; a merge or a gap in the history is not.
    AppDagNode node = QUOM_TRY(must_get(*to.as_single()));
    while (node->deps.size() == 1) {
      std::optional<AppDagNode> next = QUOM_TRY(dag.try_get(*node->deps.as_single()));
      if (!next) return MeetAndMode{Frontiers(), DiffMode::kImportGreaterUpdates};
      node = std::move(*next);
    }
    return MeetAndMode{Frontiers(),
                       node->deps.empty() ? DiffMode::kLinear : DiffMode::kImportGreaterUpdates};
  }

  std::optional<ID> f = from.as_single();
  std::optional<ID> t = to.as_single();
  if (f && t && f->peer == t->peer) {
    AppDagNode nf = QUOM_TRY(must_get(*f));
    AppDagNode nt = QUOM_TRY(must_get(*t));
    if (nf->id_start() == nt->id_start()) {
      return MeetAndMode{Frontiers(ID{f->peer, std::min(f->counter, t->counter)}),
                         f->counter < t->counter ? DiffMode::kLinear : DiffMode::kCheckout};
    }
    auto single_dep_inside = [](const AppDagNode& n, const AppDagNode& inside) {
      std::optional<ID> d = n->deps.as_single();
      return d && d->peer == inside->peer && inside->contains_counter(d->counter);
    };
    if (single_dep_inside(nf, nt)) return MeetAndMode{to, DiffMode::kCheckout};
    if (single_dep_inside(nt, nf)) return MeetAndMode{from, DiffMode::kLinear};
  }
  return MeetWalk(dag, from, to, /*both_single=*/f && t).run();
}

}  // namespace quom::dag
