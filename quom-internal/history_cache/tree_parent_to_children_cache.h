// TreeParentToChildrenCache: for one tree diff, the children of every parent as the diff's
// TreeCacheForDiff files them (each node under the parent of its last effective move). Built
// from the cache when the diff starts and kept current by the diff, so that a node that comes
// back out of a deleted subtree can report its whole subtree.
//
//   TreeParentToChildrenCache children(cache);
//   children.record_change(node, old_parent, new_parent);      // after each effective change
//   cache.push_children_creation(node, children, items);
#pragma once

#include <set>
#include <unordered_map>

#include "quom-common/id.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/container/tree/tree_parent.h"

namespace quom {

class TreeCacheForDiff;

class TreeParentToChildrenCache {
 public:
  using Children = std::set<TreeID>;

  // Every node of the cache under the parent of its last effective move; nodes without one, and
  // the reserved deleted-root id, are left out.
  explicit TreeParentToChildrenCache(const TreeCacheForDiff& cache);

  // `target` left `old_parent` for `new_parent`: unless the old parent is Unexist, removes it from
  // the old parent's children (or, when it is not there, from whichever set holds it; stops the
  // process when none does), then adds it to the new parent's.
  void record_change(TreeID target, const TreeParentId& old_parent, const TreeParentId& new_parent);

  // The children filed under `parent`; null when it has none filed.
  const Children* children_of(const TreeParentId& parent) const;

 private:
  std::unordered_map<TreeParentId, Children> map_;
};

}  // namespace quom
