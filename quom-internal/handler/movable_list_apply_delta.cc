// MovableListHandler::plan_moves and apply_delta: deletions first, in runs from the end, with the
// children the delta re-inserts kept in place; then one walk that inserts values, moves the kept
// children into their new places and creates the remaining children anew.
#include "quom-internal/handler/movable_list_apply_delta.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/panic.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {

using Item = ListDiff::Item;

MovableListState& movable_state_of(State& s) {
  MovableListState* list = s.as<MovableListState>();
  if (list == nullptr) QUOM_PANIC("a movable list handle over a container of another kind");
  return *list;
}

// The id of a child-container insert: a container value or a child handle; none for a plain
// value.
std::optional<ContainerID> inserted_child(const ValueOrHandler& entry) {
  if (const Handler* h = entry.as_handler()) return h->id();
  if (const auto* id = entry.as_value()->get_if<ContainerID>()) return *id;
  return std::nullopt;
}

// x, remap(x), remap(remap(x)), ... : the first id of the chain for which `pred` holds, or the
// chain's last id with `pred` never holding (nullopt then, with `last` set). The remap's values
// are fresh ids, so chains end; the step bound only keeps a broken table from hanging the walk.
template <class Pred>
std::optional<ContainerID> find_in_chain(const ContainerRemap& remap, ContainerID x, Pred pred,
                                         ContainerID* last = nullptr) {
  for (size_t steps = 0;; ++steps) {
    if (pred(x)) return x;
    const auto it = remap.find(x);
    if (it == remap.end() || steps > remap.size()) break;
    x = it->second;
  }
  if (last != nullptr) *last = x;
  return std::nullopt;
}

ContainerID resolve(const ContainerRemap& remap, const ContainerID& x) {
  ContainerID last = x;
  find_in_chain(
      remap, x, [](const ContainerID&) { return false; }, &last);
  return last;
}

// Whether `pos` is one of the sorted positions, and its slot.
std::optional<size_t> slot_of(const std::vector<size_t>& sorted, size_t pos) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), pos);
  if (it == sorted.end() || *it != pos) return std::nullopt;
  return static_cast<size_t>(it - sorted.begin());
}

}  // namespace

template <>
Result<MovePlan, QuomError> MovableListHandler::plan_moves<ListDiff>(
    const ListDiff& delta, const ContainerRemap& container_remap) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});
  MovePlan plan;
  std::unordered_map<ContainerID, size_t> deleted_children;
  handler::with_state(*a, [&](State& state) {
    const MovableListState& s = movable_state_of(state);
    const size_t len = s.len();
    size_t i = 0;
    for (const Item& item : delta) {
      if (const auto* r = item.as_retain()) {
        i += r->len;
        continue;
      }
      const size_t d = item.as_replace()->del;
      if (d == 0) continue;
      for (size_t j = i; j < i + d && j < len; ++j) {
        const auto at = s.get_elem_at_given_pos(j);
        if (!at) continue;
        if (const auto* id = at->second->value.get_if<ContainerID>()) {
          deleted_children.insert_or_assign(*id, j);
        }
      }
      plan.deleted_ranges.emplace_back(i, i + d);
      i += d;
    }
  });
  if (deleted_children.empty()) return plan;
  for (const Item& item : delta) {
    const auto* p = item.as_replace();
    if (p == nullptr) continue;
    for (const ValueOrHandler& entry : p->value) {
      const std::optional<ContainerID> x = inserted_child(entry);
      if (!x) continue;
      const std::optional<ContainerID> found =
          find_in_chain(container_remap, *x,
                        [&](const ContainerID& id) { return deleted_children.contains(id); });
      if (!found) {
        plan.child_inserts.emplace_back(std::nullopt);
        continue;
      }
      const auto it = deleted_children.find(*found);
      plan.child_inserts.emplace_back(std::pair{it->second, *found});
      plan.moved_from.push_back(it->second);
      deleted_children.erase(it);
    }
  }
  std::sort(plan.moved_from.begin(), plan.moved_from.end());
  return plan;
}

template <>
Result<void, QuomError> MovableListHandler::apply_delta<ListDiff>(
    ListDiff delta, ContainerRemap& container_remap, std::vector<ContainerID>* kept) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});

  // 1. Bounds, before any change.
  const size_t len = this->len();
  size_t sum = 0;
  for (const Item& item : delta) {
    sum += item.is_retain() ? item.as_retain()->len : item.as_replace()->del;
    if (sum > len) return err(QuomError::OutOfBound{sum, len, "apply_delta"});
  }

  // 2. The plan.
  const MovePlan plan = QUOM_TRY(plan_moves(delta, container_remap));
  const std::vector<size_t>& kept_at = plan.moved_from;

  // 3. Deletions, from the last range to the first and inside each from its end, so that every
  //    position still to be deleted stays where the plan found it. Kept children split the runs.
  for (auto range = plan.deleted_ranges.rbegin(); range != plan.deleted_ranges.rend(); ++range) {
    const auto [start, end] = *range;
    size_t run_end = end;
    auto k = std::lower_bound(kept_at.begin(), kept_at.end(), end);
    while (run_end > start) {
      // The last kept position below run_end, if it is inside the range.
      size_t run_start = start;
      if (k != kept_at.begin() && *(k - 1) >= start) {
        --k;
        run_start = *k + 1;
      }
      if (run_end > run_start) QUOM_TRY(delete_(run_start, run_end - run_start));
      if (run_start == start) break;
      run_end = run_start - 1;
    }
  }

  // 4. Insertions. Kept children that a delete item passed over stand at the cursor until they
  //    are moved away or the next retain steps over them.
  std::vector<bool> moved(kept_at.size(), false);
  size_t cursor = 0;
  size_t old_pos = 0;
  size_t skipped = 0;
  size_t old_after_retain = 0;
  size_t next_child = 0;
  for (const Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      cursor += skipped + r->len;
      old_pos += r->len;
      skipped = 0;
      old_after_retain = old_pos;
      continue;
    }
    const auto* p = item.as_replace();
    if (p->del > 0) {
      auto k = std::lower_bound(kept_at.begin(), kept_at.end(), old_pos);
      for (; k != kept_at.end() && *k < old_pos + p->del; ++k) {
        if (!moved[static_cast<size_t>(k - kept_at.begin())]) ++skipped;
      }
      old_pos += p->del;
    }
    for (const ValueOrHandler& entry : p->value) {
      const std::optional<ContainerID> x = inserted_child(entry);
      if (!x) {
        QUOM_TRY(insert(cursor, *entry.as_value()));
        ++cursor;
        continue;
      }
      // A plan without deleted children lists no child inserts at all.
      const std::optional<std::pair<size_t, ContainerID>> planned =
          next_child < plan.child_inserts.size() ? plan.child_inserts[next_child] : std::nullopt;
      ++next_child;
      if (planned) {
        const auto [j, y] = *planned;
        const std::optional<size_t> slot = slot_of(kept_at, j);
        if (!slot) QUOM_PANIC("a planned move names no kept position");
        moved[*slot] = true;
        const std::optional<size_t> c = handler::with_state(*a, [&](State& s) {
          const std::optional<Index> index = movable_state_of(s).get_child_index(y);
          return index ? std::optional<size_t>(*index->as_seq()) : std::nullopt;
        });
        if (!c) {
          QUOM_PANIC("moved child " + to_string(y) + " is missing from movable list " +
                     to_string(a->id));
        }
        if (*c >= cursor) {
          QUOM_TRY(mov(*c, cursor));
          ++cursor;
        } else {
          QUOM_TRY(mov(*c, cursor - 1));
        }
        if (j >= old_after_retain && j < old_pos) --skipped;
        if (kept != nullptr) kept->push_back(y);
        continue;
      }
      const ContainerID target = resolve(container_remap, *x);
      if (p->attr.from_move && QUOM_TRY(contains_child(target))) {
        if (kept != nullptr) kept->push_back(target);
        continue;
      }
      Handler fresh = QUOM_TRY(Handler::new_unattached(target.container_type()));
      const Handler child = QUOM_TRY(handler::run_in_txn(
          a->doc, [&](Transaction& txn) { return insert_container_with_txn(txn, cursor, fresh); }));
      container_remap.insert_or_assign(target, child.id());
      ++cursor;
    }
  }
  return {};
}

}  // namespace quom
