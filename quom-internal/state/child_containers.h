// ChildContainers: a map state's child index, from each child container held as a value to the
// key holding it.
//
// Up to four pairs sit in an inline vector scanned for equal ids (a removal moves the last pair
// into the freed place, so the order means nothing); the fifth child moves them into a hash map,
// and a removal that leaves at most four moves them back.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "quom-common/container_id.h"
#include "quom-common/internal_string.h"

namespace quom {

class ChildContainers {
 public:
  static constexpr size_t kMaxSmall = 4;

  // The key holding that child; none when it is not held.
  const InternalString* get(const ContainerID& id) const;
  // Records `id` under `key`; returns the key it was recorded under before.
  std::optional<InternalString> insert(ContainerID id, InternalString key);
  // Forgets `id`; returns its key.
  std::optional<InternalString> remove(const ContainerID& id);

  size_t size() const;
  bool is_hash_form() const { return std::holds_alternative<Hash>(repr_); }

 private:
  using Small = boost::container::small_vector<std::pair<ContainerID, InternalString>, kMaxSmall>;
  using Hash = boost::unordered_flat_map<ContainerID, InternalString, std::hash<ContainerID>>;

  std::variant<Small, Hash> repr_;
};

}  // namespace quom
