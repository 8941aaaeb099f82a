// BTree structure: lifecycle, the node arena, cache bookkeeping and rebalancing. Included by
// btree/btree.h only.
//
// Cache bookkeeping follows one rule: first make every aggregate above the changed node match the
// change (by the difference with sub_cache, else by re-summing the path afterwards), then do the
// structural work (splits, shifts to siblings, merges, borrowing), which only moves children
// between siblings and therefore never changes the aggregate their common parent holds.
#pragma once

#include <algorithm>
#include <utility>

namespace quom::btree {

template <Trait T>
BTree<T>::BTree(const BTree& other)
    : nodes_(copy_of(other.nodes_)),
      free_node_(other.free_node_),
      leaves_(copy_of(other.leaves_)),
      root_(other.root_),
      root_cache_(other.root_cache_),
      edited_leaf_(other.edited_leaf_),
      edited_slot_(other.edited_slot_) {}

template <Trait T>
BTree<T>::BTree(BTree&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      free_node_(std::exchange(other.free_node_, kNil)),
      leaves_(std::move(other.leaves_)),
      root_(std::exchange(other.root_, kNil)),
      root_cache_(std::exchange(other.root_cache_, Cache{})) {}

template <Trait T>
BTree<T>& BTree<T>::operator=(const BTree& other) {
  if (this != &other) *this = BTree(other);
  return *this;
}

template <Trait T>
BTree<T>& BTree<T>::operator=(BTree&& other) noexcept {
  if (this != &other) {
    BTree taken(std::move(other));
    swap(taken);
  }
  return *this;
}

template <Trait T>
void BTree<T>::swap(BTree& other) noexcept {
  using std::swap;
  nodes_.swap(other.nodes_);
  swap(free_node_, other.free_node_);
  swap(leaves_, other.leaves_);
  swap(root_, other.root_);
  swap(root_cache_, other.root_cache_);
}

template <Trait T>
void BTree<T>::clear() {
  nodes_.clear();
  free_node_ = kNil;
  leaves_.clear();
  root_ = kNil;
  root_cache_ = Cache{};
}

template <Trait T>
size_t BTree<T>::memory_bytes() const {
  return nodes_.capacity_bytes() + leaves_.capacity_bytes();
}

// ---- Nodes ------------------------------------------------------------------------------------

template <Trait T>
uint32_t BTree<T>::alloc_node(bool leaf_children) {
  uint32_t n = free_node_;
  if (n == kNil) {
    QUOM_CHECK(nodes_.size() < kNil);
    n = nodes_.emplace_back();
  } else {
    free_node_ = nodes_[n].parent;
  }
  Node& node = nodes_[n];
  node.parent = kNil;
  node.len = 0;
  node.leaf_children = leaf_children;
  return n;
}

template <Trait T>
void BTree<T>::free_node(uint32_t n) {
  Node& node = nodes_[n];
  std::fill_n(node.caches.begin(), node.len, Cache{});  // release what caches may own
  node.len = 0;
  node.parent = free_node_;
  free_node_ = n;
}

template <Trait T>
uint32_t BTree<T>::ensure_root() {
  if (root_ == kNil) root_ = alloc_node(true);
  return root_;
}

template <Trait T>
void BTree<T>::set_parent(const Node& n, uint32_t child, uint32_t parent) {
  if (n.leaf_children) {
    leaves_.set_parent(child, parent);
  } else {
    nodes_[child].parent = parent;
  }
}

template <Trait T>
size_t BTree<T>::index_in(uint32_t node, uint32_t child) const {
  const Node& n = nodes_[node];
  if (!n.leaf_children) return nodes_[child].slot;
  for (size_t i = 0; i < n.len; ++i) {
    if (n.children[i] == child) return i;
  }
  QUOM_PANIC("B-tree child missing from its parent");
}

template <Trait T>
inline size_t BTree<T>::edited_leaf_slot(uint32_t node, uint32_t leaf) {
  const Node& n = nodes_[node];
  if (leaf == edited_leaf_ && edited_slot_ < n.len && n.children[edited_slot_] == leaf) {
    return edited_slot_;
  }
  const size_t i = index_in(node, leaf);
  edited_leaf_ = leaf;
  edited_slot_ = static_cast<uint8_t>(i);
  return i;
}

template <Trait T>
auto BTree<T>::sum_children(const Node& n) const -> Cache {
  Cache sum{};
  for (size_t i = 0; i < n.len; ++i) T::add_cache(sum, n.caches[i]);
  return sum;
}

template <Trait T>
auto BTree<T>::slot_of(uint32_t node) -> Cache& {
  if (node == root_) return root_cache_;
  const uint32_t p = nodes_[node].parent;
  return nodes_[p].caches[nodes_[node].slot];
}

template <Trait T>
inline void BTree<T>::renumber(uint32_t node, size_t from) {
  const Node& n = nodes_[node];
  if (n.leaf_children) return;
  for (size_t i = from; i < n.len; ++i) nodes_[n.children[i]].slot = static_cast<uint8_t>(i);
}

template <Trait T>
void BTree<T>::own_path(uint32_t node) {
  if (!nodes_.may_be_shared()) return;
  // Each write access makes its node's segment this tree's own.
  for (uint32_t n = node; n != kNil;) n = nodes_[n].parent;
}

template <Trait T>
void BTree<T>::add_along_path(uint32_t node, const Cache& c) {
  own_path(node);
  for (uint32_t n = node; n != root_; n = nodes_.owned(n).parent) {
    const Node& here = nodes_.owned(n);
    T::add_cache(nodes_.owned(here.parent).caches[here.slot], c);
  }
  T::add_cache(root_cache_, c);
}

template <Trait T>
void BTree<T>::sub_along_path(uint32_t node, const Cache& c) {
  own_path(node);
  for (uint32_t n = node; n != root_; n = nodes_.owned(n).parent) {
    const Node& here = nodes_.owned(n);
    T::sub_cache(nodes_.owned(here.parent).caches[here.slot], c);
  }
  T::sub_cache(root_cache_, c);
}

template <Trait T>
void BTree<T>::refresh_path(uint32_t node) {
  for (uint32_t n = node; n != kNil; n = nodes_[n].parent) slot_of(n) = sum_children(nodes_[n]);
}

template <Trait T>
void BTree<T>::place(uint32_t node, size_t at, uint32_t child, const Cache& c) {
  Node& n = nodes_[node];
  std::move_backward(n.children.begin() + at, n.children.begin() + n.len,
                     n.children.begin() + n.len + 1);
  std::move_backward(n.caches.begin() + at, n.caches.begin() + n.len, n.caches.begin() + n.len + 1);
  n.children[at] = child;
  n.caches[at] = c;
  ++n.len;
  set_parent(n, child, node);
  renumber(node, at);
}

template <Trait T>
void BTree<T>::erase_children(uint32_t node, size_t from, size_t to) {
  Node& n = nodes_[node];
  std::move(n.children.begin() + to, n.children.begin() + n.len, n.children.begin() + from);
  std::move(n.caches.begin() + to, n.caches.begin() + n.len, n.caches.begin() + from);
  const size_t new_len = n.len - (to - from);
  std::fill(n.caches.begin() + new_len, n.caches.begin() + n.len, Cache{});
  n.len = static_cast<uint8_t>(new_len);
  renumber(node, from);
}

// Moves `count` children starting at `at` of node `from` to position `dest` of node `to` (two
// siblings of one level).
template <Trait T>
void BTree<T>::move_children(uint32_t from, size_t at, size_t count, uint32_t to, size_t dest) {
  Node& src = nodes_[from];
  Node& dst = nodes_[to];
  std::move_backward(dst.children.begin() + dest, dst.children.begin() + dst.len,
                     dst.children.begin() + dst.len + count);
  std::move_backward(dst.caches.begin() + dest, dst.caches.begin() + dst.len,
                     dst.caches.begin() + dst.len + count);
  for (size_t i = 0; i < count; ++i) {
    dst.children[dest + i] = src.children[at + i];
    dst.caches[dest + i] = std::move(src.caches[at + i]);
    set_parent(dst, dst.children[dest + i], to);
  }
  dst.len = static_cast<uint8_t>(dst.len + count);
  renumber(to, dest);
  erase_children(from, at, at + count);
}

// ---- Growing and shrinking ------------------------------------------------------------------

template <Trait T>
LeafHandle BTree<T>::insert_leaf(uint32_t node, size_t at, Elem&& elem) {
  const Cache c = T::leaf_cache(elem);
  const uint32_t leaf = leaves_.alloc(std::move(elem), node);
  if constexpr (kSubtractive) add_along_path(node, c);
  place(node, at, leaf, c);
  split_overfull(node);
  if constexpr (!kSubtractive) refresh_path(leaves_.parent(leaf));
  return leaves_.handle(leaf);
}

// Moves children of an overfull node into a sibling with room, half of that room but at least
// one child; false when both siblings are full. Without this, appending at the end would leave
// every node half full behind it.
template <Trait T>
bool BTree<T>::shift_to_sibling(uint32_t node) {
  const uint32_t p = nodes_[node].parent;
  const size_t i = index_in(p, node);
  const auto share = [](size_t sibling_len) {
    return std::max<size_t>(1, (kFanout - sibling_len) / 2);
  };
  if (i > 0 && nodes_[nodes_[p].children[i - 1]].len < kFanout) {
    const uint32_t left = nodes_[p].children[i - 1];
    move_children(node, 0, share(nodes_[left].len), left, nodes_[left].len);
    nodes_[p].caches[i - 1] = sum_children(nodes_[left]);
  } else if (i + 1 < nodes_[p].len && nodes_[nodes_[p].children[i + 1]].len < kFanout) {
    const uint32_t right = nodes_[p].children[i + 1];
    const size_t k = share(nodes_[right].len);
    move_children(node, nodes_[node].len - k, k, right, 0);
    nodes_[p].caches[i + 1] = sum_children(nodes_[right]);
  } else {
    return false;
  }
  nodes_[p].caches[i] = sum_children(nodes_[node]);
  return true;
}

// Splits `node` while it holds more than kFanout children, then its parent, and so on; a split
// root gets a new root above it. Each split keeps the total its parent holds.
template <Trait T>
void BTree<T>::split_overfull(uint32_t node) {
  uint32_t n = node;
  while (nodes_[n].len > kFanout) {
    if (n != root_ && shift_to_sibling(n)) return;
    const uint32_t right = alloc_node(nodes_[n].leaf_children);
    constexpr size_t kKeep = (kFanout + 1) / 2;
    move_children(n, kKeep, nodes_[n].len - kKeep, right, 0);
    Cache left_sum = sum_children(nodes_[n]);
    Cache right_sum = sum_children(nodes_[right]);
    if (n == root_) {
      const uint32_t top = alloc_node(false);
      place(top, 0, n, left_sum);
      place(top, 1, right, right_sum);
      root_ = top;
      return;
    }
    const uint32_t p = nodes_[n].parent;
    const size_t i = index_in(p, n);
    nodes_[p].caches[i] = std::move(left_sum);
    place(p, i + 1, right, right_sum);
    n = p;
  }
}

template <Trait T>
void BTree<T>::leaf_changed(uint32_t leaf, uint32_t p, const Elem& elem) {
  Cache& slot = nodes_[p].caches[edited_leaf_slot(p, leaf)];
  Cache now = T::leaf_cache(elem);
  if constexpr (std::equality_comparable<Cache>) {
    if (now == slot) return;
  }
  if constexpr (kSubtractive) {
    Cache diff = now;
    T::sub_cache(diff, slot);
    slot = std::move(now);
    add_along_path(p, diff);
  } else {
    slot = std::move(now);
    refresh_path(p);
  }
}

// Restores the minimum fill of `node` after it lost children, merging it with or borrowing from
// a sibling, and climbs while merges leave the parent short. The root may hold fewer children;
// a root left with a single internal child hands over to that child.
template <Trait T>
void BTree<T>::fix_underfull(uint32_t node) {
  uint32_t n = node;
  while (n != root_ && nodes_[n].len < kMinChildren) {
    const uint32_t p = nodes_[n].parent;
    const size_t i = index_in(p, n);
    const size_t li = i > 0 ? i - 1 : i;
    const uint32_t left = nodes_[p].children[li];
    const uint32_t right = nodes_[p].children[li + 1];
    const size_t left_len = nodes_[left].len;
    const size_t right_len = nodes_[right].len;
    if (left_len + right_len <= kFanout) {
      move_children(right, 0, right_len, left, left_len);
      nodes_[p].caches[li] = sum_children(nodes_[left]);
      erase_children(p, li + 1, li + 2);
      free_node(right);
      n = p;
      continue;
    }
    const size_t want_left = (left_len + right_len) / 2;
    if (left_len < want_left) {
      move_children(right, 0, want_left - left_len, left, left_len);
    } else {
      move_children(left, want_left, left_len - want_left, right, 0);
    }
    nodes_[p].caches[li] = sum_children(nodes_[left]);
    nodes_[p].caches[li + 1] = sum_children(nodes_[right]);
    return;
  }
  while (n == root_ && !nodes_[n].leaf_children && nodes_[n].len == 1) {
    root_ = nodes_[n].children[0];
    nodes_[root_].parent = kNil;
    free_node(n);
    n = root_;
  }
}

}  // namespace quom::btree
