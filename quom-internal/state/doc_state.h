// DocState: the current state of a whole document. Only the part that the op log's rollback of a
// failed import needs exists yet: the two caches of containers already found deleted, which the
// deletion test consults before it walks parent links. A rolled-back history may bring back
// containers those caches call deleted, so the rollback empties them.
#pragma once

#include <unordered_set>

#include "quom-internal/container/idx.h"

namespace quom {

struct DocState {
  // Containers found deleted below a map or list parent.
  std::unordered_set<ContainerIdx> dead_under_map_or_list;
  // Containers found deleted below a tree or movable-list parent.
  std::unordered_set<ContainerIdx> dead_under_tree_or_movable_list;

  // Empties both caches: the first keeps its storage, the second is released.
  void clear_deleted_caches() {
    dead_under_map_or_list.clear();
    dead_under_tree_or_movable_list = {};
  }
};

}  // namespace quom
