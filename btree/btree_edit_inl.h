// BTree editing: insertion, splitting, bulk building, leaf updates and removal. Included by
// btree/btree.h only.
#pragma once

#include <algorithm>
#include <utility>

namespace quom::btree {

template <Trait T>
LeafHandle BTree<T>::push_back(Elem elem) {
  const uint32_t n = lowest_node(ensure_root(), true);
  return insert_leaf(n, nodes_[n].len, std::move(elem));
}

template <Trait T>
LeafHandle BTree<T>::push_front(Elem elem) {
  return insert_leaf(lowest_node(ensure_root(), false), 0, std::move(elem));
}

template <Trait T>
LeafHandle BTree<T>::insert_before(LeafHandle at, Elem elem) {
  const uint32_t p = leaves_.checked_entry(at).parent;
  return insert_leaf(p, edited_leaf_slot(p, at.index), std::move(elem));
}

template <Trait T>
LeafHandle BTree<T>::insert_after(LeafHandle at, Elem elem) {
  const uint32_t p = leaves_.checked_entry(at).parent;
  return insert_leaf(p, edited_leaf_slot(p, at.index) + 1, std::move(elem));
}

template <Trait T>
LeafHandle BTree<T>::split_leaf(LeafHandle h, size_t offset) requires SplittableTrait<T> {
  const size_t len = T::elem_len(get(h));
  if (offset == 0 || offset >= len) QUOM_PANIC("B-tree leaf split outside the element");
  Elem right = update_leaf(h, [offset](Elem& e) { return T::split(e, offset); });
  return insert_after(h, std::move(right));
}

template <Trait T>
InsertResult BTree<T>::insert_at(Cursor at, Elem elem) requires SplittableTrait<T> {
  constexpr bool kMerge = MergeableTrait<T>;
  const Elem& here = get(at.leaf);
  const size_t len = T::elem_len(here);
  if (at.offset == 0) {
    if constexpr (kMerge) {
      if (T::can_merge(elem, here)) {
        update_leaf(at.leaf, [&](Elem& e) { T::merge_left(e, std::move(elem)); });
        return {{at.leaf, 0}, {}};
      }
    }
    return {{insert_before(at.leaf, std::move(elem)), 0}, {}};
  }
  if (at.offset >= len) {
    if constexpr (kMerge) {
      if (T::can_merge(here, elem)) {
        update_leaf(at.leaf, [&](Elem& e) { T::merge_right(e, std::move(elem)); });
        return {{at.leaf, len}, {}};
      }
    }
    return {{insert_after(at.leaf, std::move(elem)), 0}, {}};
  }
  const LeafHandle right = split_leaf(at.leaf, at.offset);
  if constexpr (kMerge) {
    if (T::can_merge(get(at.leaf), elem)) {
      update_leaf(at.leaf, [&](Elem& e) { T::merge_right(e, std::move(elem)); });
      return {{at.leaf, at.offset}, right};
    }
    if (T::can_merge(elem, get(right))) {
      update_leaf(right, [&](Elem& e) { T::merge_left(e, std::move(elem)); });
      return {{right, 0}, right};
    }
  }
  return {{insert_after(at.leaf, std::move(elem)), 0}, right};
}

template <Trait T>
auto BTree<T>::build(std::vector<Elem> elems) -> BTree {
  BTree tree;
  if (elems.empty()) return tree;
  std::vector<std::pair<uint32_t, Cache>> level;
  level.reserve(elems.size());
  for (Elem& e : elems) {
    Cache c = T::leaf_cache(e);
    level.emplace_back(tree.leaves_.alloc(std::move(e), kNil), std::move(c));
  }
  bool leaf_children = true;
  while (true) {
    // Groups of n / m or n / m + 1 children: never more than kFanout, and at least kMinChildren
    // whenever there is more than one group.
    const size_t count = level.size();
    const size_t groups = (count + kFanout - 1) / kFanout;
    std::vector<std::pair<uint32_t, Cache>> upper;
    upper.reserve(groups);
    size_t next = 0;
    for (size_t g = 0; g < groups; ++g) {
      const size_t take = count / groups + (g < count % groups ? 1 : 0);
      const uint32_t n = tree.alloc_node(leaf_children);
      for (size_t i = 0; i < take; ++i, ++next) {
        tree.place(n, i, level[next].first, level[next].second);
      }
      upper.emplace_back(n, tree.sum_children(tree.nodes_[n]));
    }
    leaf_children = false;
    if (upper.size() == 1) {
      tree.root_ = upper[0].first;
      tree.root_cache_ = std::move(upper[0].second);
      return tree;
    }
    level = std::move(upper);
  }
}

template <Trait T>
template <class F>
std::invoke_result_t<F&, typename BTree<T>::Elem&> BTree<T>::update_leaf(LeafHandle h, F&& fn) {
  const auto [elem, p] = leaves_.checked_entry(h);
  using R = std::invoke_result_t<F&, Elem&>;
  if constexpr (std::is_void_v<R>) {
    fn(elem);
    leaf_changed(h.index, p, elem);
  } else {
    R result = fn(elem);
    leaf_changed(h.index, p, elem);
    return result;
  }
}

template <Trait T>
template <class F>
void BTree<T>::grow_leaf(LeafHandle h, const Cache& grown, F&& fn) requires SubtractiveTrait<T> {
  const auto [elem, p] = leaves_.checked_entry(h);
  fn(elem);
  T::add_cache(nodes_[p].caches[edited_leaf_slot(p, h.index)], grown);
  add_along_path(p, grown);
}

template <Trait T>
template <class F>
void BTree<T>::update_leaves(std::span<const LeafHandle> leaves, F&& fn) {
  // A leaf's difference climbs its path in a few steps; the pass below sums every child of each
  // affected node, which pays once many leaves share their ancestors.
  constexpr size_t kOneByOneUpTo = 8;
  if constexpr (kSubtractive) {
    if (leaves.size() <= kOneByOneUpTo) {
      for (const LeafHandle h : leaves) {
        const auto [elem, p] = leaves_.checked_entry(h);
        fn(elem);
        leaf_changed(h.index, p, elem);
      }
      return;
    }
  }
  // Each dirty node is listed once, by a bit per node (sorting the list to find repeats cost
  // more than the sums on a checkout of thousands of leaves).
  std::vector<uint64_t> listed((size_t{nodes_.size()} + 63) / 64);
  const auto first_listing = [&listed](uint32_t n) {
    uint64_t& word = listed[n / 64];
    const uint64_t bit = uint64_t{1} << (n % 64);
    const bool first = (word & bit) == 0;
    word |= bit;
    return first;
  };
  std::vector<uint32_t> dirty;
  dirty.reserve(leaves.size());
  for (const LeafHandle h : leaves) {
    const uint32_t leaf = leaves_.checked_index(h);
    fn(leaves_.elem(leaf));
    const uint32_t p = leaves_.parent(leaf);
    nodes_[p].caches[index_in(p, leaf)] = T::leaf_cache(leaves_.elem(leaf));
    if (first_listing(p)) dirty.push_back(p);
  }
  // Every leaf sits at the same depth, so the dirty nodes climb one level per round; each round
  // lists nodes of one level, none listed before.
  while (!dirty.empty()) {
    size_t kept = 0;
    for (const uint32_t n : dirty) {
      slot_of(n) = sum_children(nodes_[n]);
      if (n != root_ && first_listing(nodes_[n].parent)) dirty[kept++] = nodes_[n].parent;
    }
    dirty.resize(kept);
  }
}

template <Trait T>
auto BTree<T>::remove(LeafHandle h) -> Elem {
  std::optional<Elem> out;
  drain_leaves(h, h, [&out](Elem&& e) { out.emplace(std::move(e)); });
  return std::move(*out);
}

template <Trait T>
template <class F>
void BTree<T>::drain_leaves(LeafHandle first, LeafHandle last, F&& on_removed) {
  leaves_.checked_index(first);
  const uint32_t last_index = leaves_.checked_index(last);
  if (cmp_order(first, last) > 0) QUOM_PANIC("B-tree drain range ends before it starts");
  LeafHandle cur = first;
  while (true) {
    const uint32_t p = leaves_.parent(cur.index);
    const size_t from = index_in(p, cur.index);
    size_t to = from;
    bool reached_last = false;
    while (to < nodes_[p].len && !reached_last)
      reached_last = nodes_[p].children[to++] == last_index;
    std::optional<LeafHandle> next;
    if (!reached_last) {
      const std::optional<uint32_t> after = next_lowest_node(p);
      QUOM_CHECK(after.has_value());
      next = leaves_.handle(nodes_[*after].children[0]);
    }
    Cache removed{};
    for (size_t i = from; i < to; ++i) {
      if constexpr (kSubtractive) T::add_cache(removed, nodes_[p].caches[i]);
      on_removed(leaves_.take(nodes_[p].children[i]));
    }
    erase_children(p, from, to);
    if constexpr (kSubtractive) {
      sub_along_path(p, removed);
    } else {
      refresh_path(p);
    }
    fix_underfull(p);
    if (reached_last) return;
    cur = *next;
  }
}

template <Trait T>
template <class F>
void BTree<T>::drain(Cursor from, Cursor to, F&& on_removed) requires SplittableTrait<T> {
  leaves_.checked_index(to.leaf);
  const auto empty_range = [&] { return from.leaf == to.leaf && from.offset >= to.offset; };
  if (empty_range()) return;
  if (from.offset >= T::elem_len(get(from.leaf))) {
    const std::optional<LeafHandle> next = next_leaf(from.leaf);
    if (!next) return;  // from is the end of the tree
    from = {*next, 0};
    if (empty_range()) return;
  }
  LeafHandle last = to.leaf;
  if (to.offset == 0) {
    last = *prev_leaf(to.leaf);  // from lies in an earlier leaf
  } else if (to.offset < T::elem_len(get(to.leaf))) {
    split_leaf(to.leaf, to.offset);
  }
  LeafHandle first = from.leaf;
  if (from.offset > 0) {
    first = split_leaf(from.leaf, from.offset);
    if (last == from.leaf) last = first;
  }
  drain_leaves(first, last, on_removed);
}

template <Trait T>
auto BTree<T>::drain(Cursor from, Cursor to) -> std::vector<Elem>
requires SplittableTrait<T> {
  std::vector<Elem> out;
  drain(from, to, [&out](Elem&& e) { out.push_back(std::move(e)); });
  return out;
}

}  // namespace quom::btree
