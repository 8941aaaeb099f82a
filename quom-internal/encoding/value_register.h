// ValueRegister<T>: a table of distinct values in order of first registration, as a change block
// writes its peer, key and position tables. The first value registered has index 0.
//
//   ValueRegister<PeerID> peers;
//   peers.register_value(7);   // 0
//   peers.register_value(9);   // 1
//   peers.register_value(7);   // 0 again; peers.values() is {7, 9}
//
// Registration is one hash lookup, plus one append when the value is new. Equality is by value
// (peers by number, keys and positions by their bytes).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quom {

template <class T, class Hash = std::hash<T>>
class ValueRegister {
 public:
  // The index of `value`, appending it first when it is new. Never fails, never removes.
  size_t register_value(const T& value) {
    auto [it, inserted] = index_.try_emplace(value, values_.size());
    if (inserted) values_.push_back(value);
    return it->second;
  }

  // The index of `value`; none when it was never registered.
  std::optional<size_t> find(const T& value) const {
    auto it = index_.find(value);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // The registered values in index order.
  const std::vector<T>& values() const { return values_; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

 private:
  std::vector<T> values_;
  std::unordered_map<T, size_t, Hash> index_;
};

}  // namespace quom
