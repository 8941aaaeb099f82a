// MapEntries: a map state's entries, key -> MapValue (a deleted key keeps its entry with no
// value), in key order by UTF-8 bytes (B before a, ab before abc).
//
// Up to sixteen entries sit in a sorted vector searched by binary search, the first four inline
// and the rest in one buffer, with no allocation per entry (a record of a few more fields than
// four, such as a deck element, costs one buffer rather than a tree node each); the seventeenth
// distinct key moves them into an ordered tree map, and a removal that leaves at most sixteen
// moves them back. A sorted batch (insert_sorted) into the vector form keeps it up to 8,192
// entries, merged in one pass: the cells of a new sheet take one buffer, not a tree node each,
// until a single write adds a key or a removal takes one, which moves them into the tree first
// (a few milliseconds at most: past that size a batch goes into the tree at once). In the
// tree form the entry last written is remembered: writes that go through keys in order (a
// record's fields, say, or a batch sorted by key) each land at most a few entries after it and
// skip the search.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "quom-common/internal_string.h"
#include "quom-internal/delta/map_delta.h"

namespace quom {

class MapEntries {
 public:
  // The entries held inline, and the most the sorted vector holds.
  static constexpr size_t kInline = 4;
  static constexpr size_t kMaxSmall = 16;
  // The most entries a batch leaves in the vector form.
  static constexpr size_t kMaxBatched = 8192;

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
  // As insert of entry(0) .. entry(count - 1) in turn, each entry(i) a pair of key and MapValue
  // (keys strictly ascending), calling replaced(MapValue&& old) with each entry replaced. In the
  // vector form the two are merged into one buffer, which stays the vector form while it holds at
  // most kMaxBatched entries; each entry is made once, where it stays.
  template <class Entry, class Replaced>
  void insert_sorted(size_t count, Entry entry, Replaced replaced);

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

  // Moves a vector form of more than kMaxSmall entries into the tree.
  void to_tree_if_large();

  std::variant<Small, Tree> repr_;
  // In the tree form, the entry the last insert wrote (none after a removal).
  std::optional<Tree::iterator> last_;
};

template <class Entry, class Replaced>
void MapEntries::insert_sorted(size_t count, Entry entry, Replaced replaced) {
  Small* small = std::get_if<Small>(&repr_);
  if (small == nullptr || small->size() + count > kMaxBatched) {
    for (size_t i = 0; i < count; ++i) {
      auto [key, value] = entry(i);
      if (std::optional<MapValue> old = insert(std::move(key), std::move(value))) {
        replaced(*std::move(old));
      }
    }
    return;
  }
  if (small->empty()) {
    // A new map's batch: nothing to merge with.
    small->reserve(count);
    for (size_t i = 0; i < count; ++i) small->push_back(entry(i));
    return;
  }
  Small merged;
  merged.reserve(small->size() + count);
  auto held = small->begin();
  size_t given = 0;
  for (; held != small->end() && given < count; ++given) {
    std::pair<InternalString, MapValue> next = entry(given);
    while (held != small->end() && held->first < next.first) merged.push_back(std::move(*held++));
    if (held != small->end() && held->first == next.first) replaced(std::move((held++)->second));
    merged.push_back(std::move(next));
  }
  merged.insert(merged.end(), std::make_move_iterator(held), std::make_move_iterator(small->end()));
  for (; given < count; ++given) merged.push_back(entry(given));
  *small = std::move(merged);
}

}  // namespace quom
