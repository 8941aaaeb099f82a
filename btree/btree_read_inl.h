// BTree reading: navigation, descent, path sums, document order, iteration, walks and the
// invariant check. Included by btree/btree.h only.
#pragma once

namespace quom::btree {

template <Trait T>
size_t BTree<T>::height() const {
  if (empty()) return 0;
  size_t h = 1;
  for (uint32_t n = root_; !nodes_[n].leaf_children; n = nodes_[n].children[0]) ++h;
  return h;
}

template <Trait T>
size_t BTree<T>::node_count() const {
  if (empty()) return 0;
  size_t internal = 0;
  std::vector<uint32_t> pending{root_};
  while (!pending.empty()) {
    const Node& n = nodes_[pending.back()];
    pending.pop_back();
    ++internal;
    if (!n.leaf_children)
      pending.insert(pending.end(), n.children.begin(), n.children.begin() + n.len);
  }
  return internal + size();
}

// The leftmost or rightmost lowest node below `node`.
template <Trait T>
uint32_t BTree<T>::lowest_node(uint32_t node, bool rightmost) const {
  uint32_t n = node;
  while (!nodes_[n].leaf_children) {
    const Node& cur = nodes_[n];
    n = cur.children[rightmost ? cur.len - 1 : 0];
  }
  return n;
}

template <Trait T>
std::optional<uint32_t> BTree<T>::next_lowest_node(uint32_t node) const {
  uint32_t n = node;
  while (n != root_) {
    const uint32_t p = nodes_[n].parent;
    const size_t i = index_in(p, n);
    if (i + 1 < nodes_[p].len) return lowest_node(nodes_[p].children[i + 1], false);
    n = p;
  }
  return std::nullopt;
}

template <Trait T>
std::optional<uint32_t> BTree<T>::prev_lowest_node(uint32_t node) const {
  uint32_t n = node;
  while (n != root_) {
    const uint32_t p = nodes_[n].parent;
    const size_t i = index_in(p, n);
    if (i > 0) return lowest_node(nodes_[p].children[i - 1], true);
    n = p;
  }
  return std::nullopt;
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::first_leaf() const {
  if (empty()) return std::nullopt;
  return leaves_.handle(nodes_[lowest_node(root_, false)].children[0]);
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::last_leaf() const {
  if (empty()) return std::nullopt;
  const Node& n = nodes_[lowest_node(root_, true)];
  return leaves_.handle(n.children[n.len - 1]);
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::next_sibling(LeafHandle h) const {
  const uint32_t p = leaves_.checked_parent(h);
  const size_t i = index_in(p, h.index);
  if (i + 1 >= nodes_[p].len) return std::nullopt;
  return leaves_.handle(nodes_[p].children[i + 1]);
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::prev_sibling(LeafHandle h) const {
  const uint32_t p = leaves_.checked_parent(h);
  const size_t i = index_in(p, h.index);
  if (i == 0) return std::nullopt;
  return leaves_.handle(nodes_[p].children[i - 1]);
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::next_leaf(LeafHandle h) const {
  if (std::optional<LeafHandle> s = next_sibling(h)) return s;
  const std::optional<uint32_t> n = next_lowest_node(leaves_.parent(h.index));
  if (!n) return std::nullopt;
  return leaves_.handle(nodes_[*n].children[0]);
}

template <Trait T>
std::optional<LeafHandle> BTree<T>::prev_leaf(LeafHandle h) const {
  if (std::optional<LeafHandle> s = prev_sibling(h)) return s;
  const std::optional<uint32_t> n = prev_lowest_node(leaves_.parent(h.index));
  if (!n) return std::nullopt;
  const Node& node = nodes_[*n];
  return leaves_.handle(node.children[node.len - 1]);
}

template <Trait T>
template <class F>
std::optional<QueryResult> BTree<T>::query(F&& finder) const {
  if (empty()) return std::nullopt;
  const Node* n = &nodes_[root_];
  bool found = true;
  while (true) {
    const ChildPick pick = finder.pick_child(n->cache_span());
    found = found && pick.found;
    const uint32_t child = n->children[pick.index];
    if (n->leaf_children) {
      const LeafPick at = finder.pick_offset(leaves_.elem(child));
      return QueryResult{Cursor{leaves_.handle(child), at.offset}, found && at.found};
    }
    n = &nodes_[child];
  }
}

template <Trait T>
auto BTree<T>::prefix_sum(LeafHandle h) const -> Cache {
  uint32_t child = leaves_.checked_index(h);
  uint32_t p = leaves_.parent(child);
  Cache sum{};
  // Levels are met from the leaf upwards, so each level's part goes in front of the sum so far.
  while (p != kNil) {
    const Node& n = nodes_[p];
    const size_t i = index_in(p, child);
    if (i > 0) {
      Cache before{};
      for (size_t k = 0; k < i; ++k) T::add_cache(before, n.caches[k]);
      T::add_cache(before, sum);
      sum = std::move(before);
    }
    child = p;
    p = n.parent;
  }
  return sum;
}

template <Trait T>
template <class Field>
auto BTree<T>::prefix_sum(LeafHandle h, const Field& field) const {
  using Sum = std::decay_t<std::invoke_result_t<const Field&, const Cache&>>;
  uint32_t child = leaves_.checked_index(h);
  uint32_t p = leaves_.parent(child);
  Sum sum{};
  while (p != kNil) {
    const Node& n = nodes_[p];
    for (size_t k = 0; n.children[k] != child; ++k) sum += std::invoke(field, n.caches[k]);
    child = p;
    p = n.parent;
  }
  return sum;
}

template <Trait T>
std::strong_ordering BTree<T>::cmp_order(LeafHandle a, LeafHandle b) const {
  uint32_t ca = leaves_.checked_index(a);
  uint32_t cb = leaves_.checked_index(b);
  if (ca == cb) return std::strong_ordering::equal;
  // Every leaf sits at the same depth: climb both paths in step until they meet.
  uint32_t pa = leaves_.parent(ca);
  uint32_t pb = leaves_.parent(cb);
  while (pa != pb) {
    ca = pa;
    cb = pb;
    pa = nodes_[pa].parent;
    pb = nodes_[pb].parent;
  }
  return index_in(pa, ca) <=> index_in(pa, cb);
}

template <Trait T>
auto BTree<T>::begin() const -> Iterator {
  if (empty()) return end();
  return Iterator(this, lowest_node(root_, false), 0);
}

template <Trait T>
auto BTree<T>::end() const -> Iterator {
  return Iterator(this, kNil, 0);
}

template <Trait T>
auto BTree<T>::iter_from(LeafHandle h) const -> Iterator {
  const uint32_t leaf = leaves_.checked_index(h);
  const uint32_t p = leaves_.parent(leaf);
  return Iterator(this, p, index_in(p, leaf));
}

template <Trait T>
auto BTree<T>::Iterator::operator++() -> Iterator& {
  if (++index_ < tree_->nodes_[node_].len) return *this;
  const std::optional<uint32_t> next = tree_->next_lowest_node(node_);
  node_ = next ? *next : kNil;
  index_ = 0;
  return *this;
}

template <Trait T>
template <class V>
void BTree<T>::walk(V&& visitor) const {
  if (!empty()) walk_node(root_, visitor);
}

template <Trait T>
template <class V>
void BTree<T>::walk_node(uint32_t node, V& visitor) const {
  const Node& n = nodes_[node];
  for (size_t i = 0; i < n.len; ++i) {
    if (!visitor.enter(n.caches[i])) continue;
    if (n.leaf_children) {
      visitor.leaf(leaves_.handle(n.children[i]), leaves_.elem(n.children[i]));
    } else {
      walk_node(n.children[i], visitor);
    }
  }
}

template <Trait T>
template <class V>
void BTree<T>::walk_mut(V&& visitor) {
  if (empty()) return;
  walk_node_mut(root_, visitor);
  root_cache_ = sum_children(nodes_[root_]);
}

template <Trait T>
template <class V>
void BTree<T>::walk_node_mut(uint32_t node, V& visitor) {
  const size_t len = nodes_[node].len;
  for (size_t i = 0; i < len; ++i) {
    if (!visitor.enter(nodes_[node].caches[i])) continue;
    const uint32_t child = nodes_[node].children[i];
    if (nodes_[node].leaf_children) {
      visitor.leaf(leaves_.elem(child));
      nodes_[node].caches[i] = T::leaf_cache(leaves_.elem(child));
    } else {
      walk_node_mut(child, visitor);
      nodes_[node].caches[i] = sum_children(nodes_[child]);
    }
  }
}

template <Trait T>
void BTree<T>::check_invariants() const {
  if (root_ == kNil) {
    if (!empty()) QUOM_PANIC("B-tree holds leaves but no root");
    return;
  }
  if (nodes_[root_].parent != kNil) QUOM_PANIC("B-tree root has a parent");
  size_t leaf_depth = 0;
  const size_t count = check_node(root_, kNil, 1, leaf_depth);
  if (count != size()) QUOM_PANIC("B-tree leaf count differs from its arena");
  if constexpr (std::equality_comparable<Cache>) {
    if (!(sum_children(nodes_[root_]) == root_cache_)) QUOM_PANIC("B-tree root cache is stale");
  }
}

// Checks one subtree; returns its number of leaves.
template <Trait T>
size_t BTree<T>::check_node(uint32_t node, uint32_t parent, size_t depth,
                            size_t& leaf_depth) const {
  const Node& n = nodes_[node];
  if (n.parent != parent) QUOM_PANIC("B-tree node has a wrong parent link");
  if (n.len > kFanout) QUOM_PANIC("B-tree node is overfull");
  if (node != root_ && n.len < kMinChildren) QUOM_PANIC("B-tree node is underfull");
  if (node == root_ && !n.leaf_children && n.len < 2) QUOM_PANIC("B-tree root has one child");
  size_t count = 0;
  for (size_t i = 0; i < n.len; ++i) {
    const uint32_t child = n.children[i];
    Cache expected{};
    if (n.leaf_children) {
      if (!leaves_.contains(leaves_.handle(child))) QUOM_PANIC("B-tree holds a freed leaf");
      if (leaves_.parent(child) != node) QUOM_PANIC("B-tree leaf has a wrong parent link");
      if (leaf_depth == 0) leaf_depth = depth;
      if (leaf_depth != depth) QUOM_PANIC("B-tree leaves lie at different depths");
      expected = T::leaf_cache(leaves_.elem(child));
      ++count;
    } else {
      if (nodes_[child].slot != i) QUOM_PANIC("B-tree node has a wrong slot in its parent");
      count += check_node(child, node, depth + 1, leaf_depth);
      expected = sum_children(nodes_[child]);
    }
    if constexpr (std::equality_comparable<Cache>) {
      if (!(expected == n.caches[i])) QUOM_PANIC("B-tree child cache is stale");
    }
  }
  return count;
}

}  // namespace quom::btree
