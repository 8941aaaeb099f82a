// MapEntries: a map state's entries, key -> MapValue (a deleted key keeps its entry with no
// value), in key order by UTF-8 bytes (B before a, ab before abc).
//
// Up to sixteen entries sit in a sorted vector searched by binary search, the first four inline
// and the rest in one buffer, with no allocation per entry (a record of a few more fields than
// four, such as a deck element, costs one buffer rather than a tree node each); the seventeenth
// distinct key moves them into an ordered tree map, and a removal that leaves at most sixteen
// moves them back. In the tree form the entry last written is remembered:
// writes that go through keys in order (a record's fields, say, or a batch sorted by key) each
// land at most a few entries after it and skip the search.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "quom-common/internal_string.h"
#include "quom-internal/delta/map_delta.h"

namespace quom {

class MapEntries {
 public:
  // The entries held inline, and the most the sorted vector holds.
  static constexpr size_t kInline = 4;
  static constexpr size_t kMaxSmall = 16;

  MapEntries() = default;
  // The remembered entry belongs to one tree: copies and moves start without it.
  MapEntries(const MapEntries& other) : repr_(other.repr_) {}
  MapEntries(MapEntries&& other) noexcept : repr_(std::move(other.repr_)) { other.last_.reset(); }
  MapEntries& operator=(const MapEntries& other) {
    repr_ = other.repr_;
    last_.reset();
    return *this;
  }
  MapEntries& operator=(MapEntries&& other) noexcept {
    repr_ = std::move(other.repr_);
    last_.reset();
    other.last_.reset();
    return *this;
  }

  // The entry of a key, deleted or not; none when the key has no entry.
  const MapValue* get(std::string_view key) const;
  // Sets the entry of `key`; returns the entry it replaced.
  std::optional<MapValue> insert(InternalString key, MapValue value);
  // Removes the entry of `key` entirely; returns it.
  std::optional<MapValue> remove(std::string_view key);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // Whether the entries have moved into the tree map.
  bool is_tree_form() const { return std::holds_alternative<Tree>(repr_); }

  // Calls f(const InternalString& key, const MapValue& value) for every entry in key order.
  template <class F>
  void for_each(F&& f) const {
    std::visit(
        [&](const auto& entries) {
          for (const auto& [key, value] : entries) f(key, value);
        },
        repr_);
  }

 private:
  using Small = boost::container::small_vector<std::pair<InternalString, MapValue>, kInline>;
  using Tree = std::map<InternalString, MapValue, std::less<>>;

  std::variant<Small, Tree> repr_;
  // In the tree form, the entry the last insert wrote (none after a removal).
  std::optional<Tree::iterator> last_;
};

}  // namespace quom
