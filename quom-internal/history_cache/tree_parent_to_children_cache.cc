#include "quom-internal/history_cache/tree_parent_to_children_cache.h"

#include <string>

#include "base/panic.h"
#include "quom-internal/history_cache/tree_cache_for_diff.h"

namespace quom {

TreeParentToChildrenCache::TreeParentToChildrenCache(const TreeCacheForDiff& cache) {
  for (const auto& [node, moves] : cache.tree()) {
    if (node == kDeletedTreeRoot) continue;
    if (const MoveLamportAndID* move = cache.last_effective_move(node)) {
      map_[parent_given_by(*move->op)].insert(node);
    }
  }
}

void TreeParentToChildrenCache::record_change(TreeID target, const TreeParentId& old_parent,
                                              const TreeParentId& new_parent) {
  if (!std::holds_alternative<TreeParentId::Unexist>(old_parent.variant)) {
    auto old = map_.find(old_parent);
    if (old == map_.end() || old->second.erase(target) == 0) {
      bool found = false;
      for (auto& [parent, children] : map_) {
        if (children.erase(target) > 0) {
          found = true;
          break;
        }
      }
      if (!found) {
        QUOM_PANIC("target " + debug_string(target) +
                   " should be present in TreeParentToChildrenCache before moving from " +
                   debug_string(old_parent) + " to " + debug_string(new_parent));
      }
    }
  }
  map_[new_parent].insert(target);
}

const TreeParentToChildrenCache::Children* TreeParentToChildrenCache::children_of(
    const TreeParentId& parent) const {
  auto it = map_.find(parent);
  return it == map_.end() ? nullptr : &it->second;
}

}  // namespace quom
