// The tables behind a SharedArena, shared by its source files. Not for use outside the arena.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/arena/str_arena.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/sync/rwlock.h"

namespace quom {

struct ArenaContainers {
  std::vector<ContainerID> ids;  // at each index
  // Cached depth at each index: 0 undetermined, roots 1, a child its parent's depth + 1.
  std::vector<uint16_t> depths;
  std::vector<ContainerIdx> roots;        // every root, mergeable children included
  std::vector<ContainerIdx> plain_roots;  // roots that are not mergeable children
  std::unordered_map<ContainerID, ContainerIdx> id_to_idx;
  // Known links; a container without an entry has a parent not yet determined.
  std::unordered_map<ContainerIdx, ParentLink> parents;
  std::shared_ptr<const ParentResolver> parent_resolver;
  std::shared_ptr<const CreatorResolver> creator_resolver;

  // The id at `idx`; stops the process when the index is past the end.
  const ContainerID& id_at(ContainerIdx idx) const;
  // Registers `id` as SharedArena::register_container does; none, with nothing registered, when
  // that would take the arena past `limit` containers.
  std::optional<ContainerIdx> register_container(const ContainerID& id, uint32_t limit);
  // Sets the depth of a child of `parent` at `child`, as set_parent does.
  void set_child_depth(ContainerIdx child, ParentLink parent);
  // The depth computation under the write lock; 0 when undetermined.
  uint16_t compute_depth(ContainerIdx idx, uint32_t limit);
};

struct InnerSharedArena {
  explicit InnerSharedArena(uint32_t limit) : container_limit(limit) {}

  sync::RwLock<ArenaContainers> container_tables;
  // Who may touch the string arena (shared_arena.h): the holder of its document's op log lock or
  // state lock, under this mutex, or the holder of both without it.
  sync::Mutex<StrArena> str_arena;
  // The string buffer's byte length, stored after every change of it (release): extent() reads it
  // without the mutex, since it is called (from a block parse) by threads that hold no document
  // lock, which the mutex alone would not order against a writer holding both.
  std::atomic<uint32_t> str_buffer_size{0};
  const uint32_t container_limit;

  // Stores the buffer length of `str`, this arena's string arena just changed.
  void publish_str_size(const StrArena& str) {
    str_buffer_size.store(str.buffer_size(), std::memory_order_release);
  }
};

// The most parent links a depth walk follows: one more is only reached through a cycle of links or
// a chain deeper than any 16-bit depth.
inline constexpr uint32_t kMaxDepthLinks = 65535;

// A root id whose name is not a mergeable child name: it has no parent.
bool is_plain_root(const ContainerID& id);

// The depth of a child whose parent has `parent_depth`: 0 (undetermined) when that is
// undetermined or the child's depth would not fit 16 bits.
inline uint16_t child_depth(uint16_t parent_depth) {
  return parent_depth == 0 || parent_depth == UINT16_MAX ? 0 : parent_depth + 1;
}

}  // namespace quom
