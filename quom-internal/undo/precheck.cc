// The revert pre-check: a fast walk for the common batch without unknown-kind children, else
// two passes. The first pass learns what the application will do to the batch's containers
// (which it creates empty, which it deletes and when, which mergeable children it sets); the
// second examines each diff that holds an unknown-kind child, unless its container is gone.
#include "quom-internal/undo/precheck.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/handler/movable_list_apply_delta.h"
#include "quom-internal/handler/remap_chain.h"
#include "quom-internal/state/doc_state.h"

namespace quom::undo {
namespace {

// Parent links that form a cycle can come with received history; the walk up gives up where
// the arena's depth computation does.
constexpr size_t kMaxPathLinks = 65536;

using Pair = std::pair<const ContainerID*, const Diff*>;
using DeletionTable = std::unordered_map<ContainerID, size_t>;

struct Working {
  // Containers the application creates anew: empty when later diffs of the batch reach them.
  ContainerIdSet fresh;
  // Containers a diff deletes or overwrites, with the ordinal of the first such diff.
  DeletionTable deleted;
  // Mergeable children that map diffs of the batch set.
  ContainerIdSet mergeable;
  ContainerIdSet skipped;
};

bool is_unknown_kind(const ContainerID& id) {
  return id.container_type().is_unknown();
}

bool is_plain_root(const ContainerID& id) {
  return id.is_root() && !id.is_mergeable();
}

QuomError refusal(const ContainerID& child) {
  return handler::unknown_container_creation_err(child.container_type());
}

const movable_list::NativePreflight* native_preflight(const movable_list::PlanMap& plans,
                                                      const ContainerID& id) {
  const auto it = plans.find(id);
  if (it == plans.end()) return nullptr;
  const movable_list::Plan::Native* native = it->second.native();
  return native == nullptr ? nullptr : &native->preflight;
}

// The attached handle of a resolved id, or none when the id is a plain root the arena has not
// seen yet or a container the document does not hold.
std::optional<Handler> handle_of(const QuomDoc& doc, const ContainerID& id) {
  if (is_plain_root(id) && !doc.inner()->arena.id_to_idx(id)) return std::nullopt;
  if (!doc.has_container(id)) return std::nullopt;
  return Handler::new_attached(id, doc);
}

std::optional<ContainerID> child_in(const std::optional<QuomValue>& v) {
  if (!v) return std::nullopt;
  if (const ContainerID* id = v->get_if<ContainerID>()) return *id;
  return std::nullopt;
}

// Every container the delta inserts, in delta order.
template <class F>
void for_each_inserted_child(const ListDiff& delta, F&& f) {
  for (const ListDiff::Item& item : delta) {
    const auto* rep = item.as_replace();
    if (rep == nullptr) continue;
    for (const ValueOrHandler& v : rep->value) {
      if (std::optional<ContainerID> c = diff_value_container_id(v)) f(*c, *rep);
    }
  }
}

// Enters the children of the list's current elements that the delta deletes, except those a
// movable list gets back through a move.
template <class List>
void enter_deleted_elements(const List& list, const ListDiff& delta, const ContainerIdSet& inserted,
                            bool movable, size_t k, DeletionTable& deleted) {
  size_t pos = 0;
  for (const ListDiff::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      pos += r->len;
      continue;
    }
    const size_t del = item.as_replace()->del;
    const size_t len = list.len();
    for (size_t i = pos; i < pos + del && i < len; ++i) {
      const std::optional<ContainerID> c = child_in(list.get(i));
      if (!c || (movable && inserted.contains(*c))) continue;
      deleted.try_emplace(*c, k);
    }
    pos += del;
  }
}

void first_pass_list(const ContainerID& own, const std::optional<Handler>& handle,
                     const ListDiff& delta, const ContainerRemap& remap,
                     const movable_list::PlanMap& plans, size_t k, Working& w) {
  if (const movable_list::NativePreflight* pre = native_preflight(plans, own)) {
    w.fresh.insert(pre->created.begin(), pre->created.end());
    for (const ContainerID& id : pre->removed) w.deleted.try_emplace(id, k);
    return;
  }
  ContainerIdSet inserted;
  for_each_inserted_child(delta, [&](const ContainerID& c, const auto&) {
    inserted.insert(resolve_container_remap(c, remap).id);
  });
  if (handle) {
    if (const auto* list = handle->get_if<ListHandler>()) {
      enter_deleted_elements(*list, delta, inserted, false, k, w.deleted);
    } else if (const auto* mlist = handle->get_if<MovableListHandler>()) {
      enter_deleted_elements(*mlist, delta, inserted, true, k, w.deleted);
    }
  }
  for_each_inserted_child(delta, [&](const ContainerID& c, const auto&) { w.fresh.insert(c); });
}

void first_pass_map(const ContainerID& own, const ContainerID& resolved,
                    const std::optional<Handler>& handle, const MapDiff& diff,
                    const ContainerRemap& remap, size_t k, Working& w) {
  const MapHandler* map = handle ? handle->get_if<MapHandler>() : nullptr;
  for (const auto& [key, entry] : diff.updated) {
    if (map != nullptr) {
      const std::optional<ContainerID> old = child_in(map->get(key.str()));
      if (old && !old->is_mergeable()) w.deleted.try_emplace(*old, k);
    }
    if (!entry.value) continue;
    const std::optional<ContainerID> c = diff_value_container_id(*entry.value);
    if (!c) continue;
    if (!c->is_mergeable()) {
      w.fresh.insert(*c);
      continue;
    }
    // The application re-derives a mergeable child under this map; when that gives the child's
    // own (resolved) id, the very same child, content and all, is found again.
    const ContainerID derived =
        ContainerID::new_mergeable(resolved, key.str(), c->container_type());
    if (w.fresh.contains(own) || resolve_container_remap(*c, remap).id != derived) {
      w.fresh.insert(*c);
    }
    w.mergeable.insert(*c);
  }
}

void first_pass_tree(const std::optional<Handler>& handle, const TreeDiff& diff,
                     const ContainerRemap& remap, size_t k, Working& w) {
  for (const TreeDiffItem& item : diff.diff) {
    const ContainerID meta = ContainerID::new_normal(item.target.id(), ContainerType::Map);
    if (std::holds_alternative<TreeExternalDiff::Delete>(item.action.variant)) {
      if (handle && !remap.contains(meta)) w.deleted.try_emplace(meta, k);
    } else {
      // A created or moved node may be re-created under a new id, with an empty meta map.
      w.fresh.insert(meta);
    }
  }
}

void first_pass(const QuomDoc& doc, const std::vector<Pair>& pairs, const ContainerRemap& remap,
                const movable_list::PlanMap& plans, Working& w) {
  for (size_t k = 0; k < pairs.size(); ++k) {
    const ContainerID& own = *pairs[k].first;
    const Diff& diff = *pairs[k].second;
    if (diff.as_text() != nullptr || diff.is_unknown()) continue;
    const ContainerID resolved = resolve_container_remap(own, remap).id;
    std::optional<Handler> handle;
    if (!w.fresh.contains(own) && !is_unknown_kind(resolved)) handle = handle_of(doc, resolved);
    if (const ListDiff* list = diff.as_list()) {
      first_pass_list(own, handle, *list, remap, plans, k, w);
    } else if (const MapDiff* map = diff.as_map()) {
      first_pass_map(own, resolved, handle, *map, remap, k, w);
    } else if (const TreeDiff* tree = diff.as_tree()) {
      first_pass_tree(handle, *tree, remap, k, w);
    }
  }
}

// The container's ancestors, nearest first, then the container itself.
std::vector<ContainerID> path_of(const QuomDoc& doc, const ContainerID& id) {
  const SharedArena& arena = doc.inner()->arena;
  std::optional<ContainerIdx> idx = arena.id_to_idx(id);
  if (!idx) {
    {
      auto state = doc.inner()->state->lock();
      if (state->does_container_exist(id)) state->store.ensure_container(id);
    }
    idx = arena.id_to_idx(id);
  }
  std::vector<ContainerID> path;
  if (idx) {
    ContainerIdx at = *idx;
    for (size_t links = 0; links < kMaxPathLinks; ++links) {
      const ParentLink parent = arena.get_parent(at);
      if (!parent) break;
      std::optional<ContainerID> parent_id = arena.idx_to_id(*parent);
      if (!parent_id) break;
      path.push_back(std::move(*parent_id));
      at = *parent;
    }
  }
  path.push_back(id);
  return path;
}

// Whether the pair's container is gone for the application: unreachable in the document, or
// under a container (or itself one) that an earlier diff of the batch deletes. A container under
// a mergeable child the batch sets is never gone, since the batch re-attaches that child.
bool is_gone(const QuomDoc& doc, const ContainerID& resolved, size_t k, const Working& w) {
  const std::vector<ContainerID> path = path_of(doc, resolved);
  if (std::any_of(path.begin(), path.end(),
                  [&](const ContainerID& id) { return w.mergeable.contains(id); })) {
    return false;
  }
  if (!doc.inner()->state->lock()->get_reachable(resolved)) return true;
  return std::any_of(path.begin(), path.end(), [&](const ContainerID& id) {
    const auto it = w.deleted.find(id);
    return it != w.deleted.end() && it->second < k;
  });
}

// The children of the list's elements that the plan's deleted ranges really remove: those at
// deleted positions that no planned move takes back.
Result<ContainerIdSet, QuomError> really_removed_children(const MovableListHandler& list,
                                                          const MovePlan& plan) {
  if (list.attached() == nullptr) return err(QuomError::MisuseDetachedContainer{"with_state"});
  ContainerIdSet removed;
  const size_t len = list.len();
  for (const auto& [start, end] : plan.deleted_ranges) {
    for (size_t pos = start; pos < end && pos < len; ++pos) {
      if (std::binary_search(plan.moved_from.begin(), plan.moved_from.end(), pos)) continue;
      if (std::optional<ContainerID> c = child_in(list.get(pos))) removed.insert(std::move(*c));
    }
  }
  return removed;
}

Result<void, QuomError> check_movable_list(const MovableListHandler& list, const ListDiff& delta,
                                           const ContainerRemap& remap) {
  const MovePlan plan = QUOM_TRY(list.plan_moves(delta, remap));
  std::optional<ContainerIdSet> removed;
  size_t child = 0;
  for (const ListDiff::Item& item : delta) {
    const auto* rep = item.as_replace();
    if (rep == nullptr) continue;
    for (const ValueOrHandler& v : rep->value) {
      const std::optional<ContainerID> c = diff_value_container_id(v);
      if (!c) continue;
      // The plan has one entry per inserted child, or none at all when the delta deletes no
      // child.
      const size_t slot = child++;
      if (slot < plan.child_inserts.size() && plan.child_inserts[slot]) continue;
      if (!is_unknown_kind(*c)) continue;
      const ContainerID rc = resolve_container_remap(*c, remap).id;
      if (!rep->attr.from_move) return err(refusal(rc));
      const bool held = QUOM_TRY(list.contains_child(rc));
      if (!held) return err(refusal(rc));
      if (!removed) removed = QUOM_TRY(really_removed_children(list, plan));
      if (removed->contains(rc)) return err(refusal(rc));
    }
  }
  return {};
}

Result<void, QuomError> check_plain_list(const ListDiff& delta) {
  std::optional<ContainerID> unknown;
  for_each_inserted_child(delta, [&](const ContainerID& c, const auto&) {
    if (!unknown && is_unknown_kind(c)) unknown = c;
  });
  if (unknown) return err(refusal(*unknown));
  return {};
}

Result<void, QuomError> second_pass(const QuomDoc& doc, const std::vector<Pair>& pairs,
                                    const ContainerRemap& remap, const movable_list::PlanMap& plans,
                                    Working& w) {
  for (size_t k = 0; k < pairs.size(); ++k) {
    const ContainerID& own = *pairs[k].first;
    const Diff& diff = *pairs[k].second;
    if (!diff_has_unknown_value(diff)) continue;
    const ResolvedContainer r = resolve_container_remap(own, remap);
    // A container of a kind this engine cannot edit is not examined.
    if (is_unknown_kind(r.id)) continue;
    std::optional<Handler> handle;
    if (!w.fresh.contains(own)) {
      handle = handle_of(doc, r.id);
      if (handle && !r.remapped && is_gone(doc, r.id, k, w)) {
        w.skipped.insert(own);
        continue;
      }
    }
    if (const MapDiff* map = diff.as_map()) {
      for (const auto& [key, entry] : map->updated) {
        if (!entry.value) continue;
        const std::optional<ContainerID> c = diff_value_container_id(*entry.value);
        if (c && is_unknown_kind(*c) && !c->is_mergeable()) return err(refusal(*c));
      }
      continue;
    }
    const ListDiff& list = *diff.as_list();
    if (const movable_list::NativePreflight* pre = native_preflight(plans, own)) {
      for (const ContainerID& c : pre->created) {
        if (is_unknown_kind(c)) return err(refusal(c));
      }
      continue;
    }
    const MovableListHandler* mlist = handle ? handle->get_if<MovableListHandler>() : nullptr;
    if (mlist != nullptr) {
      QUOM_TRY(check_movable_list(*mlist, list, remap));
    } else {
      QUOM_TRY(check_plain_list(list));
    }
  }
  return {};
}

}  // namespace

ResolvedContainer resolve_container_remap(const ContainerID& id, const ContainerRemap& remap) {
  auto [resolved, remapped] = follow_remap_chain(remap, id);
  return ResolvedContainer{std::move(resolved), remapped};
}

std::optional<ContainerID> diff_value_container_id(const ValueOrHandler& value) {
  if (const Handler* h = value.as_handler()) return h->id();
  if (const ContainerID* id = value.as_value()->get_if<ContainerID>()) return *id;
  return std::nullopt;
}

bool diff_has_unknown_value(const Diff& diff) {
  if (const ListDiff* list = diff.as_list()) {
    for (const ListDiff::Item& item : *list) {
      const auto* rep = item.as_replace();
      if (rep == nullptr) continue;
      for (const ValueOrHandler& v : rep->value) {
        const std::optional<ContainerID> c = diff_value_container_id(v);
        if (c && is_unknown_kind(*c)) return true;
      }
    }
    return false;
  }
  if (const MapDiff* map = diff.as_map()) {
    for (const auto& [key, entry] : map->updated) {
      if (!entry.value) continue;
      const std::optional<ContainerID> c = diff_value_container_id(*entry.value);
      if (c && is_unknown_kind(*c)) return true;
    }
  }
  return false;
}

Result<ContainerIdSet, QuomError> check_apply_diff_creates_no_unknown_container(
    const QuomDoc& doc, const DiffBatch& batch, const ContainerRemap& remap,
    const movable_list::PlanMap& plans) {
  // The fast path: one walk of the order list, the document not read.
  bool any_unknown = false;
  for (const ContainerID& id : batch.order) {
    const auto it = batch.diffs.find(id);
    if (it == batch.diffs.end()) QUOM_PANIC("no entry found for key");
    if (diff_has_unknown_value(it->second)) {
      any_unknown = true;
      break;
    }
  }
  if (!any_unknown) return ContainerIdSet{};
  std::vector<Pair> pairs;
  pairs.reserve(batch.order.size());
  for (const ContainerID& id : batch.order) {
    const auto it = batch.diffs.find(id);
    if (it == batch.diffs.end()) QUOM_PANIC("no entry found for key");
    pairs.emplace_back(&id, &it->second);
  }
  Working w;
  first_pass(doc, pairs, remap, plans, w);
  QUOM_TRY(second_pass(doc, pairs, remap, plans, w));
  return std::move(w.skipped);
}

}  // namespace quom::undo
