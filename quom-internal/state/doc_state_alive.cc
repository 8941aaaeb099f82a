// The alive set of DocState for the shallow and state-only exports: the retention roots, the
// walk from them with its parent checks, and the stored containers that no walk reaches.
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/shallow_snapshot.h"

namespace quom {
namespace {

std::string debug_parent(const std::optional<ContainerID>& parent) {
  return parent ? "Some(" + debug_string(*parent) + ")" : "None";
}

std::optional<ContainerID> id_of_link(const SharedArena& arena, ParentLink link) {
  if (!link) return std::nullopt;
  return registered_id(arena, *link);
}

// The container values among a list's elements or a map's entry values; a map's valid mergeable
// markers too when `markers` (after the container values). Other values hold no children.
std::vector<ContainerID> children_in_value(const ContainerID& owner, const QuomValue& value,
                                           bool markers) {
  if (value.get_if<ContainerID>() != nullptr) {
    QUOM_PANIC("InternalError: the value of container " + debug_string(owner) +
               " is a container reference");
  }
  std::vector<ContainerID> out = container_values_in(value);
  const auto* map = value.get_if<QuomMapValue>();
  if (map != nullptr && markers && owner.container_type() == ContainerType::Map) {
    for (const auto& [key, entry] : map->get()) {
      if (std::optional<ContainerType> kind = parse_mergeable_marker(owner, key, entry)) {
        out.push_back(ContainerID::new_mergeable(owner, key, *kind));
      }
    }
  }
  return out;
}

struct ReadChildren {
  StoredParent stored;
  std::vector<ContainerID> children;
};

// What the walks read of one container, without building its state (a tree's excepted) and
// without changing the store: its stored parent and the containers it references.
Result<ReadChildren, QuomError> read_children(ContainerStore& store, ContainerIdx idx,
                                              bool markers) {
  ReadChildren out;
  if (idx.get_type() == ContainerType::Tree) {
    auto read = QUOM_TRY(store.try_get_parent_and_tree_meta_ids_ephemeral(idx));
    if (read) {
      out.stored = std::move(read->first);
      out.children = std::move(read->second);
    }
    return out;
  }
  auto read = QUOM_TRY(store.try_get_parent_and_value_ephemeral(idx));
  if (read) {
    out.stored = std::move(read->first);
    out.children = children_in_value(registered_id(store.arena(), idx), read->second, markers);
  }
  return out;
}

// The parent a container's resident wrapper or stored entry names, reading only the header.
Result<StoredParent, QuomError> stored_parent_of(ContainerStore& store, ContainerIdx idx) {
  if (const ContainerWrapper* w = store.inner().resident(idx)) return StoredParent(w->parent());
  std::optional<kv::SharedBytes> entry =
      store.inner().kv().get(registered_id(store.arena(), idx).to_bytes());
  if (!entry) return StoredParent();
  ContainerWrapper::Header header = QUOM_TRY(ContainerWrapper::decode_header(entry->view()));
  return StoredParent(std::move(header.parent));
}

}  // namespace

std::vector<ContainerIdx> DocState::existing_retention_roots() {
  InnerStore& inner = store.inner();
  if (inner.load_level() == LoadLevel::kNone) {
    std::vector<ContainerID> roots;
    for (const Bytes& key : inner.kv().keys()) {
      auto id = ContainerID::try_from_bytes(key);
      if (!id.ok()) {
        QUOM_PANIC("InternalError: a stored key is no container id: " + to_string(id.error()));
      }
      if (id->is_root()) roots.push_back(std::move(id).value());
    }
    if (!arena.try_register_containers(roots).ok()) {
      QUOM_PANIC("InternalError: an arena holds at most 2^27 containers");
    }
    inner.set_load_level(LoadLevel::kRoots);
  }
  std::vector<ContainerIdx> out;
  for (ContainerIdx root : arena.root_containers()) {
    if (store.contains_id(registered_id(arena, root))) out.push_back(root);
  }
  return out;
}

Result<SharedAliveSet, QuomError> DocState::ensure_all_alive_containers() {
  std::vector<ContainerIdx> roots = existing_retention_roots();
  if (!in_transaction) {
    if (alive_cache && alive_cache->frontiers == frontiers &&
        alive_cache->retention_roots == roots) {
      return alive_cache->alive;
    }
    alive_cache.reset();
  }

  auto alive = std::make_shared<AliveSet>();
  // The alive containers that exist nowhere, in walk order: what follows does not depend on
  // hashing, and needs no second look-up of the containers the walk found.
  std::vector<ContainerIdx> missing;
  struct Step {
    ContainerIdx idx;
    std::optional<ContainerIdx> expected_parent;
  };
  std::vector<Step> stack;
  stack.reserve(roots.size());
  for (ContainerIdx root : roots) {
    std::optional<ContainerIdx> expected;
    if (std::optional<MergeableChild> mergeable = registered_id(arena, root).parse_mergeable()) {
      expected = arena.register_container(mergeable->parent);
    }
    stack.push_back(Step{root, expected});
  }
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (alive->contains(step.idx)) {
      const StoredParent stored = QUOM_TRY(stored_parent_of(store, step.idx));
      QUOM_TRY(validate_alive_parent_with_encoded(step.idx, step.expected_parent, stored));
      continue;
    }
    alive->insert(step.idx);
    ReadChildren read = QUOM_TRY(read_children(store, step.idx, /*markers=*/true));
    if (!read.stored) missing.push_back(step.idx);
    QUOM_TRY(validate_alive_parent_with_encoded(step.idx, step.expected_parent, read.stored));
    for (const ContainerID& child : read.children) {
      stack.push_back(Step{QUOM_TRY(arena.try_register_container(child)), step.idx});
    }
  }

  for (ContainerIdx idx : missing) store.ensure_container(registered_id(arena, idx));

  if (!in_transaction) {
    // The empty states just created can be retention roots (mergeable children).
    std::vector<ContainerIdx> now = existing_retention_roots();
    if (alive_cache_estimate(now, *alive) <= kAliveCacheLimitBytes) {
      alive_cache = AliveContainersCache{frontiers, std::move(now), alive};
    }
  }
  return SharedAliveSet(std::move(alive));
}

Result<void, QuomError> DocState::validate_alive_parent_with_encoded(
    ContainerIdx idx, std::optional<ContainerIdx> expected, const StoredParent& stored) {
  const std::optional<ContainerID> expected_id = id_of_link(arena, expected);
  if (stored && *stored != expected_id) {
    return err(QuomError::DecodeError{
        fmt::format("container {} expects parent {}, but its snapshot state encodes parent {}",
                    debug_string(registered_id(arena, idx)), debug_parent(expected_id),
                    debug_parent(*stored))});
  }
  const std::optional<ParentLink> registered = arena.get_registered_parent(idx);
  if (!registered) {
    arena.set_parent(idx, expected);
    return {};
  }
  if (*registered != expected) {
    return err(QuomError::DecodeError{
        fmt::format("container {} expects parent {}, but its registered parent is {}",
                    debug_string(registered_id(arena, idx)), debug_parent(expected_id),
                    debug_parent(id_of_link(arena, *registered)))});
  }
  return {};
}

Result<std::vector<Bytes>, QuomError> DocState::unreached_stored_containers(
    const VersionVector& vv) {
  struct Candidate {
    Bytes key;
    std::optional<ContainerID> stored_parent;
    bool reached = false;
  };
  std::vector<ContainerID> roots;
  std::vector<ContainerID> in_key_order;
  std::unordered_map<ContainerID, Candidate> candidates;
  std::unordered_set<ContainerID> stored_parents;
  for (kv::KvEntry& entry : store.inner().kv().scan_all_entries()) {
    ContainerID id = QUOM_TRY(ContainerID::try_from_bytes(entry.key));
    if (id.is_root()) {
      roots.push_back(std::move(id));
      continue;
    }
    const ContainerID::Normal& normal = *id.as_normal();
    if (normal.counter < 0 || !vv.includes_id(ID{normal.peer, normal.counter})) continue;
    ContainerWrapper::Header header = QUOM_TRY(ContainerWrapper::decode_header(entry.value.view()));
    if (header.parent) stored_parents.insert(*header.parent);
    in_key_order.push_back(id);
    candidates.emplace(std::move(id), Candidate{std::move(entry.key), std::move(header.parent)});
  }

  std::vector<ContainerID> stack;
  for (ContainerID& root : roots) {
    if (stored_parents.contains(root)) stack.push_back(std::move(root));
  }
  while (!stack.empty()) {
    const ContainerID at = std::move(stack.back());
    stack.pop_back();
    const ContainerIdx idx = QUOM_TRY(arena.try_register_container(at));
    const ReadChildren read = QUOM_TRY(read_children(store, idx, /*markers=*/false));
    for (const ContainerID& child : read.children) {
      auto found = candidates.find(child);
      if (found == candidates.end()) continue;
      Candidate& candidate = found->second;
      if (candidate.stored_parent != at) {
        return err(QuomError::DecodeError{fmt::format(
            "container {} is referenced by {}, but its snapshot state encodes parent {}",
            debug_string(child), debug_string(at), debug_parent(candidate.stored_parent))});
      }
      if (!candidate.reached) {
        candidate.reached = true;
        stack.push_back(child);
      }
    }
  }

  std::vector<Bytes> out;
  for (const ContainerID& id : in_key_order) {
    Candidate& candidate = candidates.at(id);
    if (!candidate.reached) out.push_back(std::move(candidate.key));
  }
  return out;
}

namespace shallow_snapshot {

std::set<Bytes> alive_indices_to_bytes(const SharedArena& arena, const AliveSet& alive) {
  std::set<Bytes> out;
  for (ContainerIdx idx : alive) out.insert(registered_id(arena, idx).to_bytes());
  return out;
}

}  // namespace shallow_snapshot

}  // namespace quom
