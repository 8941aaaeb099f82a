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

// The first entry of a list sorted by `key` whose key is not below `id`.
template <class List, class Key>
auto first_at_or_after(List& list, const ID& id, Key key) {
  return std::lower_bound(list.begin(), list.end(), id,
                          [key](const auto& e, const ID& x) { return e.*key < x; });
}

}  // namespace

Result<DagCausalIter, QuomError> DagCausalIter::try_new(const AppDag& dag, Frontiers start,
                                                        Target target, const VersionVector* last) {
  DagCausalIter it(dag, std::move(start), std::move(target));
  Lists& lists = *it.lists_;
  if (last != nullptr) it.last_ = *last;
  auto in_target = [&it](const ID& d) {
    auto t = it.target_.find(d.peer);
    return t != it.target_.end() && span_min(t->second) <= d.counter &&
           d.counter <= span_max(t->second);
  };

  // The dependency points in the target, by the slice start (read order) that waits for them.
  boost::container::small_vector<std::pair<ID, ID>, 4> deps;
  Ids work;
  for (const auto& [peer, span] : it.target_) {
    if (!span_empty(span)) work.push_back(ID{peer, span_min(span)});
  }
  while (!work.empty()) {
    const ID s = work.back();
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(s));
    if (!node) return err(QuomError::FrontiersNotFound{s});
    uint32_t count = 0;
    for (const ID& d : (*node)->deps) {
      if (!in_target(d)) continue;
      ++count;
      deps.emplace_back(d, s);
    }
    lists.starts.push_back(Start{s, *node, count});
    if ((*node)->end() - 1 < span_max(it.target_.at(s.peer))) {
      work.back() = ID{s.peer, (*node)->end()};
    } else {
      work.pop_back();
    }
  }

  std::sort(lists.starts.begin(), lists.starts.end(),
            [](const Start& a, const Start& b) { return a.id < b.id; });
  const auto index_of = [&it, &lists](const ID& s) {
    return static_cast<uint32_t>(it.find_start(s) - lists.starts.data());
  };
  lists.waits.reserve(deps.size() + lists.starts.size());
  for (const auto& [d, s] : deps) lists.waits.push_back(Wait{d, index_of(s)});

  // Each slice of a peer also waits for the peer's slice before it.
  for (size_t a = 0; a + 1 < lists.starts.size(); ++a) {
    Start& b = lists.starts[a + 1];
    if (b.id.peer != lists.starts[a].id.peer) continue;
    ++b.waiting;
    lists.waits.push_back(Wait{lists.starts[a].id, static_cast<uint32_t>(a + 1)});
  }
  std::sort(lists.waits.begin(), lists.waits.end(),
            [](const Wait& a, const Wait& b) { return a.dep < b.dep; });

  // Pushed greatest first, so the smallest ready id is popped first.
  for (auto e = lists.starts.rbegin(); e != lists.starts.rend(); ++e) {
    if (e->waiting == 0) it.push_ready(e->id);
  }
  return it;
}

DagCausalIter::Start* DagCausalIter::find_start(const ID& s) {
  auto found = first_at_or_after(lists_->starts, s, &Start::id);
  return found != lists_->starts.end() && found->id == s ? &*found : nullptr;
}

bool DagCausalIter::waiting(const ID& s) const {
  auto found = first_at_or_after(lists_->starts, s, &Start::id);
  return found != lists_->starts.end() && found->id == s && found->waiting > 0;
}

AppDagNode DagCausalIter::node_at(const ID& s) const {
  auto kept = first_at_or_after(lists_->starts, s, &Start::id);
  if (kept != lists_->starts.end() && kept->id == s) return kept->node;
  auto found = dag_->try_get(s);
  if (!found.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  if (!found.value()) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  return std::move(*found.value());
}

std::optional<CausalSlice> DagCausalIter::next() {
  Lists& lists = *lists_;
  while (!lists.stack.empty() || !lists.last_stack.empty()) {
    Ids& from = lists.stack.empty() ? lists.last_stack : lists.stack;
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
      Ids& ready_stack = in_last(n) ? lists.last_stack : lists.stack;
      if (!waiting(n) &&
          std::find(ready_stack.begin(), ready_stack.end(), n) == ready_stack.end()) {
        ready_stack.push_back(n);
      }
    }
    frontier_ = Frontiers(ID{s.peer, node->cnt + end - 1});

    // (other peer, peer, counter): the same peer first, then the smallest peer and counter.
    boost::container::small_vector<std::tuple<bool, PeerID, Counter>, 4> ready;
    const ID node_start = node->id_start();
    const ID past{node->peer, node_end};
    for (auto k = first_at_or_after(lists.waits, node_start, &Wait::dep);
         k != lists.waits.end() && k->dep < past; ++k) {
      Start& after = lists.starts[k->start];
      if (after.waiting == 0) continue;
      if (--after.waiting == 0) {
        ready.emplace_back(after.id.peer != node->peer, after.id.peer, after.id.counter);
      }
    }
    std::sort(ready.begin(), ready.end(), std::greater<>());
    for (const auto& [other, peer, counter] : ready) push_ready(ID{peer, counter});
    return CausalSlice{std::move(node), static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
  }
  return std::nullopt;
}

}  // namespace quom
