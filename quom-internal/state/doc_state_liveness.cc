// Container liveness of DocState: whether a container is dead, reachable or existing, which
// child a parent logically holds, and the announcement of a container that comes back.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

// Parent links come from received history and can form a cycle in which every parent holds its
// child; a walk that has followed this many links gives up and calls the container dead. No
// honest document is that deep: depths are 16-bit.
constexpr uint32_t kMaxWalkLinks = 65536;

}  // namespace

bool is_mergeable(const SharedArena& arena, ContainerIdx idx) {
  const std::optional<ContainerID> id = arena.idx_to_id(idx);
  return id && id->is_mergeable();
}

bool DocState::contains_logical_child(ContainerIdx parent, const ContainerID& child) {
  return get_logical_child_index(parent, child).has_value();
}

std::optional<Index> DocState::get_logical_child_index(ContainerIdx parent,
                                                       const ContainerID& child) {
  if (std::optional<MergeableChild> mergeable = child.parse_mergeable()) {
    if (parent.get_type() != ContainerType::Map) return std::nullopt;
    if (arena.idx_to_id(parent) != mergeable->parent) return std::nullopt;
    const std::optional<QuomValue> marker = store.map_get(parent, mergeable->key);
    if (!marker) return std::nullopt;
    if (parse_mergeable_marker(mergeable->parent, mergeable->key, *marker) !=
        child.container_type()) {
      return std::nullopt;
    }
    return Index(InternalString(mergeable->key));
  }
  // Neither resident nor stored: it holds nothing. Otherwise its full state answers.
  if (store.inner().get_mut(parent) == nullptr) return std::nullopt;
  return store.get_or_create_mut(parent).get_child_index(child);
}

void DocState::keep_alive_after_op(ContainerIdx container, std::span<const ContainerID> created) {
  auto& chain = alive_in_txn_;
  if (chain.empty()) return;
  // A placed container that the chain holds now hangs from `container`: the part up to it goes.
  for (const ContainerID& child : created) {
    const std::optional<ContainerIdx> placed = arena.id_to_idx(child);
    if (!placed) continue;
    auto it = std::find(chain.begin(), chain.end(), *placed);
    if (it != chain.end()) chain.erase(chain.begin(), it + 1);
  }
  // The op may have cut off a child of `container`: only the part from it up still holds.
  auto it = std::find(chain.begin(), chain.end(), container);
  if (it != chain.end()) chain.erase(chain.begin(), it);
}

bool DocState::is_deleted_after_memo(ContainerIdx idx) {
  // Typing goes to roots: answered without copying ids up the parent chain.
  const uint32_t at_index = idx.to_index();
  if (at_index >= plain_root_memo.size()) plain_root_memo.resize(at_index + 1, 0);
  uint8_t& plain_root = plain_root_memo[at_index];
  if (plain_root == 0) plain_root = arena.is_plain_root(idx) ? 1 : 2;
  if (plain_root == 1) return false;
  // Only an open transaction's ops keep the chain up to date.
  const bool chain_holds = in_transaction && !alive_in_txn_.empty();
  if (chain_holds &&
      std::find(alive_in_txn_.begin(), alive_in_txn_.end(), idx) != alive_in_txn_.end()) {
    return false;
  }
  if (dead_cache.contains(idx)) return true;
  boost::container::small_vector<ContainerIdx, 8> visited{idx};
  bool through_mergeable = false;
  // The way up, walked and known, becomes the chain: what was known below the meeting point goes.
  auto remember = [&](size_t known_from) {
    if (!in_transaction || through_mergeable) return;
    for (size_t i = known_from; i < alive_in_txn_.size(); ++i) visited.push_back(alive_in_txn_[i]);
    alive_in_txn_.assign(visited.begin(), visited.end());
  };
  ContainerIdx at = idx;
  for (uint32_t links = 0; links < kMaxWalkLinks; ++links) {
    const ContainerID id = registered_id(arena, at);
    through_mergeable = through_mergeable || id.is_mergeable();
    const ParentLink parent = arena.get_parent(at);
    if (!parent) {
      const bool alive = id.is_root() && !id.is_mergeable();
      if (alive) remember(alive_in_txn_.size());
      return !alive;
    }
    if (!contains_logical_child(*parent, id)) {
      // A mergeable child's map can hold it again by writing its marker back: never cached.
      if (!through_mergeable) {
        if (auto* dead = dead_cache.set_for_parent(parent->get_type())) {
          dead->insert(visited.begin(), visited.end());
        }
      }
      return true;
    }
    if (chain_holds) {
      const auto known = std::find(alive_in_txn_.begin(), alive_in_txn_.end(), *parent);
      if (known != alive_in_txn_.end()) {
        remember(static_cast<size_t>(known - alive_in_txn_.begin()));
        return false;
      }
    }
    visited.push_back(*parent);
    at = *parent;
  }
  return true;
}

bool DocState::get_reachable(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  std::optional<ContainerIdx> idx = arena.id_to_idx(id);
  if (!idx) {
    if (id.is_normal() && !does_container_exist(id)) return false;
    idx = arena.register_container(id);
  }
  ContainerIdx at = *idx;
  ContainerID at_id = id;
  for (uint32_t links = 0; links < kMaxWalkLinks; ++links) {
    const ParentLink parent = arena.get_parent(at);
    if (!parent) return at_id.is_root() && !at_id.is_mergeable();
    if (!contains_logical_child(*parent, at_id)) return false;
    at = *parent;
    at_id = registered_id(arena, at);
  }
  return false;
}

bool DocState::does_container_exist(const ContainerID& id) {
  if (id.is_root()) {
    if (!id.is_mergeable()) return true;
    return store.contains_id(id) || get_reachable(id);
  }
  if (std::optional<ContainerIdx> idx = arena.id_to_idx(id)) {
    if (arena.get_depth(*idx)) return true;
    return store.contains_id(id);
  }
  if (store.contains_id(id)) return true;
  const ContainerID::Normal& normal = *id.as_normal();
  // 0: the change that created the container was loaded, and with it its registration.
  if (arena.call_creator_resolver(ID{normal.peer, normal.counter}) != std::optional<uint8_t>(0)) {
    return false;
  }
  const std::optional<ContainerIdx> idx = arena.id_to_idx(id);
  return idx && arena.get_depth(*idx).has_value();
}

std::optional<InternalContainerDiff> DocState::revive_without_diff(
    ContainerIdx idx, std::unordered_set<ContainerIdx>& to_fill,
    std::unordered_set<ContainerIdx>& keep_change) {
  State& state = store.get_or_create_mut(idx);
  if (state.is_state_empty()) return std::nullopt;
  Diff whole = state.to_diff(doc);
  const bool keep = keep_change.contains(idx);
  for (ContainerIdx child : child_containers_of(whole, idx, arena)) {
    to_fill.insert(child);
    if (keep) keep_change.insert(child);
  }
  InternalContainerDiff out{idx, true, DiffVariant(std::move(whole)), DiffMode::kCheckout,
                            std::nullopt};
  if (keep) out.kept_change = KeptChange::no_change();
  return out;
}

}  // namespace quom
