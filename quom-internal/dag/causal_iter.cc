#include "quom-internal/dag/causal_iter.h"

#include <algorithm>
#include <tuple>

#include "base/panic.h"

namespace quom {
namespace {

// A span may be stored reversed; these are its smallest and largest counters.
Counter span_min(const CounterSpan& s) {
  return s.start < s.end ? s.start : s.end + 1;
}
Counter span_max(const CounterSpan& s) {
  return s.end > s.start ? s.end - 1 : s.start;
}
bool span_empty(const CounterSpan& s) {
  return s.start == s.end;
}

}  // namespace

Result<DagCausalIter, QuomError> DagCausalIter::try_new(const AppDag& dag, Frontiers start,
                                                        Target target, const VersionVector* last) {
  DagCausalIter it(dag, std::move(start), std::move(target));
  if (last != nullptr) it.last_ = *last;
  auto in_target = [&it](const ID& d) {
    auto t = it.target_.find(d.peer);
    return t != it.target_.end() && span_min(t->second) <= d.counter &&
           d.counter <= span_max(t->second);
  };

  std::vector<ID> work;
  for (const auto& [peer, span] : it.target_) {
    if (!span_empty(span)) work.push_back(ID{peer, span_min(span)});
  }
  while (!work.empty()) {
    const ID s = work.back();
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(s));
    if (!node) return err(QuomError::FrontiersNotFound{s});
    size_t count = 0;
    for (const ID& d : (*node)->deps) {
      if (!in_target(d)) continue;
      ++count;
      it.succ_[d].push_back(s);
    }
    it.in_degrees_[s] = count;
    it.nodes_.emplace_back(s, *node);
    if ((*node)->end() - 1 < span_max(it.target_.at(s.peer))) {
      work.back() = ID{s.peer, (*node)->end()};
    } else {
      work.pop_back();
    }
  }

  std::sort(it.nodes_.begin(), it.nodes_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Each slice of a peer also waits for the peer's slice before it.
  for (auto a = it.in_degrees_.begin(); a != it.in_degrees_.end(); ++a) {
    auto b = std::next(a);
    if (b == it.in_degrees_.end() || b->first.peer != a->first.peer) continue;
    ++b->second;
    it.succ_[a->first].push_back(b->first);
  }

  // Pushed greatest first, so the smallest ready id is popped first.
  for (auto e = it.in_degrees_.rbegin(); e != it.in_degrees_.rend(); ++e) {
    if (e->second == 0) it.push_ready(e->first);
  }
  std::erase_if(it.in_degrees_, [](const auto& e) { return e.second == 0; });
  return it;
}

AppDagNode DagCausalIter::node_at(const ID& s) const {
  auto kept = std::lower_bound(nodes_.begin(), nodes_.end(), s,
                               [](const auto& e, const ID& id) { return e.first < id; });
  if (kept != nodes_.end() && kept->first == s) return kept->second;
  auto found = dag_->try_get(s);
  if (!found.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  if (!found.value()) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  return std::move(*found.value());
}

std::optional<CausalSlice> DagCausalIter::next() {
  while (!stack_.empty() || !last_stack_.empty()) {
    std::vector<ID>& from = stack_.empty() ? last_stack_ : stack_;
    const ID s = from.back();
    from.pop_back();
    auto t = target_.find(s.peer);
    if (t == target_.end()) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
    CounterSpan& span = t->second;
    // A stale entry: the peer's span has moved on.
    if (s.counter != span_min(span)) continue;

    AppDagNode node = node_at(s);
    const Counter node_end = node->end();
    const Counter start = span.start > node->cnt ? span.start - node->cnt : 0;
    const Counter end = std::min(node_end, span.end) - node->cnt;
    if (end <= start) continue;

    span.start = span_empty(span) ? span.end : std::min(node_end, span.end);
    if (!span_empty(span)) {
      const ID n{s.peer, span_min(span)};
      std::vector<ID>& ready_stack = in_last(n) ? last_stack_ : stack_;
      if (!in_degrees_.contains(n) &&
          std::find(ready_stack.begin(), ready_stack.end(), n) == ready_stack.end()) {
        ready_stack.push_back(n);
      }
    }
    frontier_ = Frontiers(ID{s.peer, node->cnt + end - 1});

    // (other peer, peer, counter): the same peer first, then the smallest peer and counter.
    std::vector<std::tuple<bool, PeerID, Counter>> ready;
    auto k = succ_.lower_bound(node->id_start());
    while (k != succ_.end() && k->first < ID{node->peer, node_end}) {
      for (const ID& waiting : k->second) {
        auto d = in_degrees_.find(waiting);
        if (d == in_degrees_.end()) continue;
        if (--d->second == 0) {
          ready.emplace_back(waiting.peer != node->peer, waiting.peer, waiting.counter);
          in_degrees_.erase(d);
        }
      }
      k = succ_.erase(k);
    }
    std::sort(ready.begin(), ready.end(), std::greater<>());
    for (const auto& [other, peer, counter] : ready) push_ready(ID{peer, counter});
    return CausalSlice{std::move(node), static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
  }
  return std::nullopt;
}

}  // namespace quom
