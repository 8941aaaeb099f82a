#include "quom-internal/state/map_entries.h"

#include <algorithm>

namespace quom {

namespace {

// How many entries an insert passes from the last write before it searches the tree instead.
constexpr int kAscendingSteps = 8;

template <class Small>
auto lower_bound_key(Small& small, std::string_view key) {
  return std::lower_bound(small.begin(), small.end(), key,
                          [](const auto& pair, std::string_view k) { return pair.first < k; });
}

}  // namespace

const MapValue* MapEntries::get(std::string_view key) const {
  if (const Tree* tree = std::get_if<Tree>(&repr_)) {
    auto it = tree->find(key);
    return it == tree->end() ? nullptr : &it->second;
  }
  const Small& small = std::get<Small>(repr_);
  auto it = lower_bound_key(small, key);
  return it != small.end() && it->first == key ? &it->second : nullptr;
}

std::optional<MapValue> MapEntries::insert(InternalString key, MapValue value) {
  if (Tree* tree = std::get_if<Tree>(&repr_)) {
    if (last_ && (*last_)->first < key) {
      // The key's place, looked for a few entries on from the last write: ascending writes into
      // a map that holds other keys between them (a batch sorted by key) rarely pass more.
      auto next = std::next(*last_);
      int passed = 0;
      while (next != tree->end() && next->first < key && passed < kAscendingSteps) {
        ++next;
        ++passed;
      }
      if (next == tree->end() || key < next->first) {
        last_ = tree->emplace_hint(next, std::move(key), std::move(value));
        return std::nullopt;
      }
      if (next->first == key) {
        last_ = next;
        return std::exchange(next->second, std::move(value));
      }
    }
    auto [it, inserted] = tree->try_emplace(std::move(key), std::move(value));
    last_ = it;
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(value));
  }
  Small& small = std::get<Small>(repr_);
  auto it = lower_bound_key(small, key.str());
  if (it != small.end() && it->first == key) return std::exchange(it->second, std::move(value));
  // A batch may have left more than kMaxSmall entries here: they go into the tree with this one.
  if (small.size() < kMaxSmall) {
    // Past the inline entries the buffer doubles: a record of up to eight fields takes one.
    if (small.size() == small.capacity()) {
      const size_t at = static_cast<size_t>(it - small.begin());
      small.reserve(std::min(kMaxSmall, 2 * small.capacity()));
      it = small.begin() + static_cast<std::ptrdiff_t>(at);
    }
    small.emplace(it, std::move(key), std::move(value));
    return std::nullopt;
  }
  Tree tree(std::make_move_iterator(small.begin()), std::make_move_iterator(small.end()));
  tree.emplace(std::move(key), std::move(value));
  repr_ = std::move(tree);
  last_.reset();
  return std::nullopt;
}

void MapEntries::to_tree_if_large() {
  Small* small = std::get_if<Small>(&repr_);
  if (small == nullptr || small->size() <= kMaxSmall) return;
  Tree tree(std::make_move_iterator(small->begin()), std::make_move_iterator(small->end()));
  repr_ = std::move(tree);
  last_.reset();
}

std::optional<MapValue> MapEntries::remove(std::string_view key) {
  // A removal from a batch's large vector would move every entry after it.
  if (get(key) != nullptr) to_tree_if_large();
  if (Tree* tree = std::get_if<Tree>(&repr_)) {
    last_.reset();
    auto it = tree->find(key);
    if (it == tree->end()) return std::nullopt;
    MapValue old = std::move(it->second);
    tree->erase(it);
    if (tree->size() <= kMaxSmall) {
      Small small(std::make_move_iterator(tree->begin()), std::make_move_iterator(tree->end()));
      repr_ = std::move(small);
    }
    return old;
  }
  Small& small = std::get<Small>(repr_);
  auto it = lower_bound_key(small, key);
  if (it == small.end() || it->first != key) return std::nullopt;
  MapValue old = std::move(it->second);
  small.erase(it);
  return old;
}

size_t MapEntries::size() const {
  return std::visit([](const auto& entries) { return entries.size(); }, repr_);
}

}  // namespace quom
