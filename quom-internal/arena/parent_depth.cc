// Parent resolution and depths of SharedArena.
#include <memory>
#include <optional>
#include <vector>

#include "base/panic.h"
#include "quom-internal/arena/inner_shared_arena.h"
#include "quom-internal/arena/shared_arena.h"

namespace quom {
namespace {

std::optional<ParentLink> no_parent() {
  return std::optional<ParentLink>(std::in_place);
}

}  // namespace

std::optional<ParentLink> SharedArena::resolve_parent(ContainerIdx idx) const {
  std::optional<ContainerID> id;
  std::shared_ptr<const ParentResolver> parent_resolver;
  std::shared_ptr<const CreatorResolver> creator_resolver;
  {
    auto tables = inner_->container_tables.read();
    id = tables->id_at(idx);
    if (quom::is_plain_root(*id)) return no_parent();
    if (auto found = tables->parents.find(idx); found != tables->parents.end()) {
      return std::optional<ParentLink>(std::in_place, found->second);
    }
    parent_resolver = tables->parent_resolver;
    creator_resolver = tables->creator_resolver;
  }
  // The resolvers run with no arena lock held.
  if (parent_resolver) {
    if (std::optional<ContainerID> parent_id = (*parent_resolver)(*id)) {
      ContainerIdx parent = register_container(*parent_id);
      set_parent(idx, parent);
      return std::optional<ParentLink>(std::in_place, parent);
    }
  }
  if (creator_resolver && id->is_normal()) {
    const ContainerID::Normal& normal = *id->as_normal();
    // 0: the block that created the container was loaded, and with it the parent link.
    if ((*creator_resolver)(*this, ID{normal.peer, normal.counter}) == 0) {
      return get_registered_parent(idx);
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> SharedArena::call_creator_resolver(ID id) const {
  // Copied out so that the resolver, which may call back into the arena, runs unlocked.
  std::shared_ptr<const CreatorResolver> resolver =
      inner_->container_tables.read()->creator_resolver;
  if (!resolver) return std::nullopt;
  return (*resolver)(*this, id);
}

bool SharedArena::is_plain_root(ContainerIdx idx) const {
  return quom::is_plain_root(inner_->container_tables.read()->id_at(idx));
}

ParentLink SharedArena::get_parent(ContainerIdx idx) const {
  if (std::optional<ParentLink> resolved = resolve_parent(idx)) return *resolved;
  if (inner_->container_tables.read()->creator_resolver) return std::nullopt;
  QUOM_PANIC("InternalError: Parent is not registered");
}

std::optional<uint16_t> SharedArena::get_depth(ContainerIdx idx) const {
  {
    auto tables = inner_->container_tables.read();
    (void)tables->id_at(idx);
    if (uint16_t cached = tables->depths[idx.to_index()]; cached != 0) return cached;
  }
  // Walk up, learning the links that the resolvers can give, until a container whose depth is
  // known or that has no parent. Each step takes the read lock on its own.
  ContainerIdx at = idx;
  for (uint32_t links = 0;; ++links) {
    std::optional<ContainerIdx> parent;
    bool unknown = false;
    {
      auto tables = inner_->container_tables.read();
      if (tables->depths[at.to_index()] != 0) break;
      if (auto found = tables->parents.find(at); found != tables->parents.end()) {
        parent = found->second;
      } else {
        unknown = true;
      }
    }
    if (unknown) {
      std::optional<ParentLink> resolved = resolve_parent(at);
      if (resolved) parent = *resolved;
    }
    if (!parent) break;
    if (links == kMaxDepthLinks) return std::nullopt;  // a cycle, or deeper than 16 bits
    at = *parent;
  }
  auto tables = inner_->container_tables.write();
  uint16_t depth = tables->compute_depth(idx, inner_->container_limit);
  if (depth == 0) return std::nullopt;
  return depth;
}

uint16_t ArenaContainers::compute_depth(ContainerIdx idx, uint32_t limit) {
  // Up from `idx` until a container whose depth is known (or known to be undetermined); then
  // down again, each child one deeper than its parent. Iterative: chains can be long.
  std::vector<ContainerIdx> below;  // containers whose depth is their parent's depth + 1
  ContainerIdx at = idx;
  uint16_t depth = 0;
  for (;;) {
    uint16_t& cached = depths[at.to_index()];
    if (cached != 0) {
      depth = cached;
      break;
    }
    std::optional<ContainerIdx> parent;
    if (auto found = parents.find(at); found != parents.end()) {
      if (!found->second) {
        depth = cached = 1;
        break;
      }
      parent = found->second;
    } else if (quom::is_plain_root(ids[at.to_index()])) {
      depth = cached = 1;
      break;
    } else if (parent_resolver) {
      // Under the write lock: the parent resolver must not call back into the arena. The link
      // found here is not recorded.
      std::optional<ContainerID> parent_id = (*parent_resolver)(ids[at.to_index()]);
      if (!parent_id) break;
      std::optional<ContainerIdx> registered = register_container(*parent_id, limit);
      if (!registered) QUOM_PANIC("InternalError: an arena holds at most 2^27 containers");
      parent = registered;
      if (quom::is_plain_root(*parent_id) && !parents.contains(*parent)) {
        parents[*parent] = std::nullopt;
        if (depths[parent->to_index()] == 0) depths[parent->to_index()] = 1;
      }
    } else {
      break;
    }
    if (below.size() == kMaxDepthLinks) return 0;  // a cycle of parent links
    below.push_back(at);
    at = *parent;
  }
  if (depth == 0) return 0;
  for (auto child = below.rbegin(); child != below.rend(); ++child) {
    depth = child_depth(depth);
    if (depth == 0) return 0;  // deeper than 16 bits, or undetermined
    depths[child->to_index()] = depth;
  }
  return depth;
}

}  // namespace quom
