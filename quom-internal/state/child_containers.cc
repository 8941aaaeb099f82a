#include "quom-internal/state/child_containers.h"

#include <algorithm>

namespace quom {

namespace {

template <class Small>
auto find_id(Small& small, const ContainerID& id) {
  return std::find_if(small.begin(), small.end(),
                      [&](const auto& pair) { return pair.first == id; });
}

}  // namespace

const InternalString* ChildContainers::get(const ContainerID& id) const {
  if (const Hash* hash = std::get_if<Hash>(&repr_)) {
    auto it = hash->find(id);
    return it == hash->end() ? nullptr : &it->second;
  }
  const Small& small = std::get<Small>(repr_);
  auto it = find_id(small, id);
  return it == small.end() ? nullptr : &it->second;
}

std::optional<InternalString> ChildContainers::insert(ContainerID id, InternalString key) {
  if (Hash* hash = std::get_if<Hash>(&repr_)) {
    auto [it, inserted] = hash->try_emplace(std::move(id), key);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(key));
  }
  Small& small = std::get<Small>(repr_);
  if (auto it = find_id(small, id); it != small.end()) {
    return std::exchange(it->second, std::move(key));
  }
  if (small.size() < kMaxSmall) {
    small.emplace_back(std::move(id), std::move(key));
    return std::nullopt;
  }
  Hash hash(std::make_move_iterator(small.begin()), std::make_move_iterator(small.end()));
  hash.emplace(std::move(id), std::move(key));
  repr_ = std::move(hash);
  return std::nullopt;
}

// The small-or-hashed shape of MapEntries::remove (map_entries.cc) over other keys and values:
// the two forms are each type's own, so the steps are written for each.
std::optional<InternalString> ChildContainers::remove(const ContainerID& id) {
  if (Hash* hash = std::get_if<Hash>(&repr_)) {
    auto it = hash->find(id);
    if (it == hash->end()) return std::nullopt;
    InternalString old = std::move(it->second);
    hash->erase(it);
    if (hash->size() <= kMaxSmall) {
      Small small(std::make_move_iterator(hash->begin()), std::make_move_iterator(hash->end()));
      repr_ = std::move(small);
    }
    return old;
  }
  Small& small = std::get<Small>(repr_);
  auto it = find_id(small, id);
  if (it == small.end()) return std::nullopt;
  InternalString old = std::move(it->second);
  if (it + 1 != small.end()) *it = std::move(small.back());
  small.pop_back();
  return old;
}

size_t ChildContainers::size() const {
  return std::visit([](const auto& pairs) { return pairs.size(); }, repr_);
}

}  // namespace quom
