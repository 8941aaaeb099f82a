#include "quom-internal/arena/shared_arena.h"

#include <algorithm>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-internal/arena/inner_shared_arena.h"

namespace quom {
namespace {

// The parent that a mergeable child root's name encodes (always a Map); none for other ids.
std::optional<ContainerID> mergeable_parent(const ContainerID& id) {
  if (!id.is_root()) return std::nullopt;
  std::optional<MergeableChild> child = id.parse_mergeable();
  if (!child) return std::nullopt;
  return std::move(child->parent);
}

}  // namespace

bool is_plain_root(const ContainerID& id) {
  return id.is_root() && !id.is_mergeable();
}

const ContainerID& ArenaContainers::id_at(ContainerIdx idx) const {
  if (idx.to_index() >= ids.size()) QUOM_PANIC("container index past the end of the arena");
  return ids[idx.to_index()];
}

std::optional<ContainerIdx> ArenaContainers::register_container(const ContainerID& id,
                                                                uint32_t limit) {
  if (auto found = id_to_idx.find(id); found != id_to_idx.end()) return found->second;
  if (id.is_normal()) {
    // A normal id encodes no parent: it alone is new, and the lists below are not needed. Each
    // created container comes this way, so the path allocates nothing but the table's node.
    if (ids.size() + 1 > limit) return std::nullopt;
    const ContainerIdx idx =
        ContainerIdx::from_index_and_type(static_cast<uint32_t>(ids.size()), id.container_type());
    ids.push_back(id);
    id_to_idx.emplace(id, idx);
    depths.push_back(0);  // its parent comes from the creating op or a resolver
    return idx;
  }
  // The new ids: `id`, then each parent that a new mergeable child's name encodes, until one is
  // registered already or is no mergeable child. Nested mergeable names can be long, so this is
  // a loop, not a recursion; and it is all counted before anything is registered.
  std::vector<ContainerID> added{id};
  std::vector<std::optional<ContainerID>> encoded_parent;
  for (;;) {
    encoded_parent.push_back(mergeable_parent(added.back()));
    const std::optional<ContainerID>& parent = encoded_parent.back();
    if (!parent || id_to_idx.contains(*parent)) break;
    added.push_back(*parent);
  }
  if (ids.size() + added.size() > limit) return std::nullopt;

  std::vector<ContainerIdx> handles;
  for (size_t i = 0; i < added.size(); ++i) {
    const ContainerID& new_id = added[i];
    ContainerIdx idx = ContainerIdx::from_index_and_type(static_cast<uint32_t>(ids.size()),
                                                         new_id.container_type());
    handles.push_back(idx);
    ids.push_back(new_id);
    id_to_idx.emplace(new_id, idx);
    if (new_id.is_normal()) {
      depths.push_back(0);  // its parent comes from the creating op or a resolver
    } else if (!encoded_parent[i]) {
      roots.push_back(idx);
      plain_roots.push_back(idx);
      parents[idx] = std::nullopt;
      depths.push_back(1);
    } else {
      roots.push_back(idx);
      depths.push_back(0);
    }
  }
  // Link the mergeable children from the top down, so that each finds its parent's depth.
  for (size_t i = added.size(); i-- > 0;) {
    if (!encoded_parent[i]) continue;
    ContainerIdx parent = i + 1 < added.size() ? handles[i + 1] : id_to_idx.at(*encoded_parent[i]);
    parents[handles[i]] = parent;
    set_child_depth(handles[i], parent);
  }
  return handles.front();
}

void ArenaContainers::set_child_depth(ContainerIdx child, ParentLink parent) {
  (void)id_at(child);  // both must be registered
  uint16_t depth = 1;
  if (parent) {
    (void)id_at(*parent);
    depth = child_depth(depths[parent->to_index()]);
  }
  depths[child.to_index()] = depth;
}

SharedArena::SharedArena() : SharedArena(ContainerIdx::kMaxContainers) {}

SharedArena::SharedArena(uint32_t container_limit)
    : inner_(std::make_shared<InnerSharedArena>(container_limit)) {}

SharedArena SharedArena::with_container_limit(uint32_t limit) {
  return SharedArena(std::min(limit, ContainerIdx::kMaxContainers));
}

ContainerIdx SharedArena::register_container(const ContainerID& id) const {
  auto tables = inner_->container_tables.write();
  std::optional<ContainerIdx> idx = tables->register_container(id, inner_->container_limit);
  if (!idx) QUOM_PANIC("InternalError: an arena holds at most 2^27 containers");
  return *idx;
}

Result<ContainerIdx, QuomError> SharedArena::try_register_container(const ContainerID& id) const {
  auto tables = inner_->container_tables.write();
  std::optional<ContainerIdx> idx = tables->register_container(id, inner_->container_limit);
  if (!idx) return err(QuomError::DecodeDataCorruptionError{});
  return *idx;
}

Result<std::vector<ContainerIdx>, QuomError> SharedArena::try_register_containers(
    std::span<const ContainerID> ids) const {
  auto tables = inner_->container_tables.write();
  std::vector<ContainerIdx> out;
  out.reserve(ids.size());
  for (const ContainerID& id : ids) {
    std::optional<ContainerIdx> idx = tables->register_container(id, inner_->container_limit);
    if (!idx) return err(QuomError::DecodeDataCorruptionError{});
    out.push_back(*idx);
  }
  return out;
}

std::optional<ContainerIdx> SharedArena::id_to_idx(const ContainerID& id) const {
  auto tables = inner_->container_tables.read();
  auto found = tables->id_to_idx.find(id);
  if (found == tables->id_to_idx.end()) return std::nullopt;
  return found->second;
}

std::optional<ContainerID> SharedArena::idx_to_id(ContainerIdx idx) const {
  auto tables = inner_->container_tables.read();
  if (idx.to_index() >= tables->ids.size()) return std::nullopt;
  return tables->ids[idx.to_index()];
}

void SharedArena::set_parent(ContainerIdx child, ParentLink parent) const {
  auto tables = inner_->container_tables.write();
  tables->set_child_depth(child, parent);
  tables->parents[child] = parent;
}

std::optional<ParentLink> SharedArena::get_registered_parent(ContainerIdx idx) const {
  auto tables = inner_->container_tables.read();
  auto found = tables->parents.find(idx);
  if (found == tables->parents.end()) return std::nullopt;
  return std::optional<ParentLink>(std::in_place, found->second);
}

void SharedArena::set_creator_resolver(CreatorResolver resolver) const {
  auto shared = std::make_shared<const CreatorResolver>(std::move(resolver));
  inner_->container_tables.write()->creator_resolver = std::move(shared);
}

void SharedArena::set_parent_resolver(ParentResolver resolver) const {
  auto shared = std::make_shared<const ParentResolver>(std::move(resolver));
  inner_->container_tables.write()->parent_resolver = std::move(shared);
}

std::vector<ContainerIdx> SharedArena::root_containers() const {
  return inner_->container_tables.read()->roots;
}

std::vector<ContainerIdx> SharedArena::plain_root_containers() const {
  return inner_->container_tables.read()->plain_roots;
}

StrArena::Allocated SharedArena::alloc_str_with_slice(std::string_view text) const {
  auto str = inner_->str_arena.lock();
  StrArena::Allocated allocated = str->alloc(text);
  inner_->publish_str_size(*str);
  return allocated;
}

StrArena::Allocated SharedArena::alloc_str_with_slice(std::string_view text,
                                                      const Utf8Counts& counts) const {
  auto str = inner_->str_arena.lock();
  StrArena::Allocated allocated = str->alloc(text, counts);
  inner_->publish_str_size(*str);
  return allocated;
}

StrArena::Allocated SharedArena::alloc_str_under_doc_locks(std::string_view text,
                                                           const Utf8Counts& counts) const {
  // No other thread can reach the string arena now (the rule in shared_arena.h), so its mutex
  // is not taken: a typed character's commit path takes one lock round trip fewer.
  StrArena& str = inner_->str_arena.get_mut();
  StrArena::Allocated allocated = str.alloc(text, counts);
  inner_->publish_str_size(str);
  return allocated;
}

bool SharedArena::can_import_snapshot() const {
  return inner_->str_arena.lock()->len_bytes() == 0;
}

ArenaCheckpoint SharedArena::checkpoint_for_rollback() const {
  ArenaCheckpoint checkpoint;
  checkpoint.containers = static_cast<uint32_t>(inner_->container_tables.read()->ids.size());
  inner_->str_arena.lock()->fill_checkpoint(checkpoint);
  return checkpoint;
}

void SharedArena::rollback(const ArenaCheckpoint& checkpoint) const {
  {
    auto tables = inner_->container_tables.write();
    const uint32_t n = checkpoint.containers;
    if (tables->ids.size() > n) {
      std::erase_if(tables->parents, [&](const auto& link) {
        auto [child, parent] = link;
        return tables->ids[child.to_index()].is_normal() &&
               (child.to_index() >= n || (parent && parent->to_index() >= n));
      });
    }
    std::fill(tables->depths.begin(), tables->depths.end(), 0);
  }
  auto str = inner_->str_arena.lock();
  str->rollback(checkpoint);
  inner_->publish_str_size(*str);
}

void SharedArena::forget_parents_created_since(PeerID peer, Counter from) const {
  auto tables = inner_->container_tables.write();
  for (size_t i = 0; i < tables->ids.size(); ++i) {
    const ContainerID::Normal* normal = tables->ids[i].as_normal();
    if (normal == nullptr || normal->peer != peer || normal->counter < from) continue;
    tables->parents.erase(
        ContainerIdx::from_index_and_type(static_cast<uint32_t>(i), normal->container_type));
    tables->depths[i] = 0;
  }
}

ArenaExtent SharedArena::extent() const {
  auto tables = inner_->container_tables.read();
  return ArenaExtent{tables->ids.size(), inner_->str_buffer_size.load(std::memory_order_acquire)};
}

}  // namespace quom
