// DeadContainersCache: containers already found deleted, so that the deletion test of a container
// in a removed subtree answers without walking its parent links again. Two sets, by the kind of
// parent that no longer held the container, because they go stale under different changes: a
// tree move or a movable-list diff can bring back a child of a tree or movable list, while a map
// or list child only comes back through a checkout (or a rolled-back history).
//
// Only a dead answer is cached, never one that passed through a mergeable child, whose parent map
// can hold it again by a plain key write.
#pragma once

#include <unordered_set>

#include "quom-common/container_type.h"
#include "quom-internal/container/idx.h"

namespace quom {

struct DeadContainersCache {
  // Found deleted below a map or list parent.
  std::unordered_set<ContainerIdx> dead_under_map_or_list;
  // Found deleted below a tree or movable-list parent.
  std::unordered_set<ContainerIdx> dead_under_tree_or_movable_list;

  bool contains(ContainerIdx idx) const {
    return dead_under_map_or_list.contains(idx) || dead_under_tree_or_movable_list.contains(idx);
  }

  // The set for children found deleted below a parent of `parent_kind`; none for a text or a kind
  // this engine does not know, whose dead children are not cached.
  std::unordered_set<ContainerIdx>* set_for_parent(ContainerType parent_kind) {
    switch (parent_kind.kind) {
      case ContainerType::Kind::Map:
      case ContainerType::Kind::List:
        return &dead_under_map_or_list;
      case ContainerType::Kind::Tree:
      case ContainerType::Kind::MovableList:
        return &dead_under_tree_or_movable_list;
      default:
        return nullptr;
    }
  }

  // Stale after a tree move or a diff touching a tree or movable list. The storage is released:
  // such changes come in bursts that would otherwise keep a large table alive.
  void clear_under_tree_or_movable_list() { dead_under_tree_or_movable_list = {}; }

  // Stale after a checkout or a rolled-back history. The first set keeps its storage.
  void clear() {
    dead_under_map_or_list.clear();
    clear_under_tree_or_movable_list();
  }
};

}  // namespace quom
