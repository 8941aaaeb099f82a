// BTree<Trait>: the ordered tree with cached per-node aggregates under every rope and sequence of
// the engine (text rope, style runs, delta rope, list states, tree children, the diff tracker).
//
// Each leaf holds one element; leaves live in an arena and are addressed by stable handles
// (handle.h). Internal nodes hold, per child, the child's aggregate ("cache"), so a descent reads
// the caches of one node's children side by side and never touches the leaves it passes. The
// root's aggregate is kept too, so whole-sequence lengths are O(1) reads.
//
//   struct Span { uint32_t len; };
//   struct SpanTrait {
//     using Elem = Span;
//     struct Cache { size_t len = 0; };
//     static Cache leaf_cache(const Span& s) { return {s.len}; }
//     static void add_cache(Cache& acc, const Cache& c) { acc.len += c.len; }
//     static void sub_cache(Cache& acc, const Cache& c) { acc.len -= c.len; }  // optional
//   };
//   btree::BTree<SpanTrait> tree;
//   LeafHandle a = tree.push_back(Span{3});
//   tree.insert_after(a, Span{4});
//   // Position 5 is offset 2 of the second leaf:
//   auto at = tree.query(PrefixFinder<SpanTrait, &SpanTrait::Cache::len>(5));
//
// The trait provides:
//   Elem, Cache                       Cache{} is the empty aggregate
//   leaf_cache(elem) -> Cache         the aggregate of one element
//   add_cache(acc, c)                 acc := acc followed by c (need not commute)
//   sub_cache(acc, c)     optional    the inverse of add_cache; with it a changed leaf updates its
//                                     ancestors by the difference, O(height), instead of
//                                     re-summing each ancestor's children, O(fan-out x height)
//   kFanout               optional    maximum children per node (default 16, at least 4)
//   elem_len, split       optional    offset length of an element, and split(elem, at) that keeps
//                                     [0, at) in elem and returns [at, len): enables split_leaf,
//                                     insert_at and the cursor form of drain
//   can_merge, merge_right, merge_left   optional: merge_right(left, right) appends right to
//                                     left, merge_left(right, left) prepends left to right; used
//                                     by insert_at
//   kSharesOnCopy         optional    true: a copy shares the nodes and leaves with its source
//                                     in segments (segmented_store.h) that either side copies
//                                     the first time it writes to one, so copying a large tree
//                                     and editing one side costs O(segments + what the edit
//                                     touches), not O(leaves)
//
// Costs: queries, inserts, removals, prefix sums and order comparisons are O(height x fan-out)
// with height = log_(fan-out/2) of the leaf count; reading or updating a leaf through its handle
// needs no descent. Queries, walks and single-leaf edits allocate nothing unless a node must be
// created. Nothing here is thread-safe; a tree belongs to its owner's lock.
//
// Leaves live in a segmented arena that never moves its contents, so element references returned
// by get() stay valid until that leaf is removed; in a tree that shares its storage with a copy,
// only until the tree's next edit. Internal nodes live in a store that may move them when it grows
// (nothing outside the tree sees a node; see NodeStore). Callbacks given to update_leaf,
// update_leaves, drain and walk must not touch the tree.
//
// A sharing copy and its source may be used on different threads, each under its own lock: the
// shared segments are only read, and the reference counts that decide who may write are atomic.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "btree/finder.h"
#include "btree/handle.h"
#include "btree/leaf_arena.h"
#include "btree/segmented_store.h"

namespace quom::btree {

template <class T>
concept Trait = std::default_initializable<typename T::Cache> && std::copyable<typename T::Cache> &&
    std::movable<typename T::Elem> &&
    requires(const typename T::Elem& e, typename T::Cache& acc, const typename T::Cache& c) {
  { T::leaf_cache(e) } -> std::same_as<typename T::Cache>;
  T::add_cache(acc, c);
};

template <class T>
concept SubtractiveTrait = Trait<T> &&
    requires(typename T::Cache& acc, const typename T::Cache& c) {
  T::sub_cache(acc, c);
};

template <class T>
concept SplittableTrait = Trait<T> &&
    requires(typename T::Elem& e, const typename T::Elem& ce, size_t at) {
  { T::elem_len(ce) } -> std::convertible_to<size_t>;
  { T::split(e, at) } -> std::same_as<typename T::Elem>;
};

template <class T>
concept MergeableTrait = Trait<T> &&
    requires(typename T::Elem& e, const typename T::Elem& ce, typename T::Elem&& o) {
  { T::can_merge(ce, ce) } -> std::convertible_to<bool>;
  T::merge_right(e, std::move(o));
  T::merge_left(e, std::move(o));
};

template <class T>
constexpr bool shares_on_copy() {
  if constexpr (requires { T::kSharesOnCopy; }) {
    return T::kSharesOnCopy;
  } else {
    return false;
  }
}

template <class T>
constexpr size_t fanout_of() {
  if constexpr (requires { T::kFanout; }) {
    return T::kFanout;
  } else {
    return 16;
  }
}

// What insert_at did: where the inserted element's first unit now is, and the right part of the
// leaf it split (null when it split nothing).
struct InsertResult {
  Cursor cursor;
  LeafHandle split_off;
};

template <Trait T>
class BTree {
 public:
  using Elem = typename T::Elem;
  using Cache = typename T::Cache;
  static constexpr size_t kFanout = fanout_of<T>();
  static constexpr size_t kMinChildren = kFanout / 2;
  static_assert(kFanout >= 4 && kFanout <= 254, "fan-out must lie in 4..254");

  class Iterator;

  // An empty tree; it allocates nothing until its first leaf.
  BTree() = default;
  // A copy of every leaf and node, or, with kSharesOnCopy, a sharing copy.
  BTree(const BTree& other);
  BTree(BTree&& other) noexcept;  // leaves `other` empty
  BTree& operator=(const BTree& other);
  BTree& operator=(BTree&& other) noexcept;

  // A balanced tree holding `elems` in order, one leaf each, in O(n). The leaves are numbered in
  // that order, so iterate the result to learn their handles.
  static BTree build(std::vector<Elem> elems);

  // ---- Reading --------------------------------------------------------------------------------
  size_t size() const { return leaves_.live(); }  // number of leaves
  bool empty() const { return size() == 0; }
  const Cache& root_cache() const { return root_cache_; }  // aggregate of the whole sequence
  size_t height() const;                                   // internal levels, 0 when empty
  // Internal nodes plus leaves, 0 when empty. O(internal nodes): it visits each once.
  size_t node_count() const;

  bool contains(LeafHandle h) const { return leaves_.contains(h); }
  // The element of a live leaf; a stale handle stops the process.
  // The reference stays valid until the leaf is removed.
  const Elem& get(LeafHandle h) const { return leaves_.checked_elem(h); }
  const Elem* try_get(LeafHandle h) const { return leaves_.try_elem(h); }

  // Neighbours in document order; none at the ends. Stale handles stop the process.
  std::optional<LeafHandle> first_leaf() const;
  std::optional<LeafHandle> last_leaf() const;
  std::optional<LeafHandle> next_leaf(LeafHandle h) const;
  std::optional<LeafHandle> prev_leaf(LeafHandle h) const;
  // The neighbours inside the same lowest node only (no climbing); cheap checks for merges.
  std::optional<LeafHandle> next_sibling(LeafHandle h) const;
  std::optional<LeafHandle> prev_sibling(LeafHandle h) const;

  // Descends by `finder` (finder.h); none for an empty tree. The finder is taken by reference so
  // a caller can read the state it gathered on the way down.
  template <class F>
  std::optional<QueryResult> query(F&& finder) const;

  // The aggregate of every leaf before `h` in document order (the path sum from the root).
  Cache prefix_sum(LeafHandle h) const;
  // The same for one field: the sum of field(cache) over the children left of the path.
  template <class Field>
  auto prefix_sum(LeafHandle h, const Field& field) const;

  // Document order of two live leaves.
  std::strong_ordering cmp_order(LeafHandle a, LeafHandle b) const;

  Iterator begin() const;
  Iterator end() const;
  Iterator iter_from(LeafHandle h) const;  // starts at h

  // Depth-first walk in document order that enters only the subtrees the visitor accepts:
  //   bool enter(const Cache& child)          per child of an entered node (leaves included)
  //   void leaf(LeafHandle, const Elem&)       per accepted leaf
  // Refused children are skipped whole; their caches tell the visitor what it skipped.
  template <class V>
  void walk(V&& visitor) const;
  // As walk, with `void leaf(Elem&)` free to change the element; the caches of every entered
  // subtree are recomputed on the way back up.
  template <class V>
  void walk_mut(V&& visitor);

  // ---- Editing --------------------------------------------------------------------------------
  // Each returns the new leaf's handle; all other handles stay valid.
  LeafHandle push_back(Elem elem);
  LeafHandle push_front(Elem elem);
  LeafHandle insert_before(LeafHandle at, Elem elem);
  LeafHandle insert_after(LeafHandle at, Elem elem);

  // Inserts `elem` at a position inside the tree. At offset 0 it is prepended to the leaf when
  // can_merge(elem, leaf), else it becomes a new leaf before it; at the leaf's end it is appended
  // when can_merge(leaf, elem), else it becomes the next leaf; inside the leaf, the leaf is split
  // (it keeps the left part) and the element merges into the left part, else into the right part,
  // else it becomes a leaf between them. Without merge hooks nothing merges.
  // REQUIRES: `at.leaf` is live.
  InsertResult insert_at(Cursor at, Elem elem) requires SplittableTrait<T>;

  // Splits a leaf at 0 < offset < elem_len: the leaf keeps the left part, the returned new leaf
  // right after it holds the rest. Other offsets stop the process.
  LeafHandle split_leaf(LeafHandle h, size_t offset) requires SplittableTrait<T>;

  // Calls fn(Elem&) on a live leaf, then brings the caches of its ancestors up to date; returns
  // what fn returns. A leaf whose aggregate did not change touches no ancestor.
  template <class F>
  std::invoke_result_t<F&, Elem&> update_leaf(LeafHandle h, F&& fn);

  // update_leaf for a change whose effect on the aggregate the caller knows: fn(Elem&) makes the
  // leaf's aggregate its old one plus `grown`, which is added along the path as it stands, with
  // no aggregate of the leaf worked out. REQUIRES: that effect is exact (check_invariants
  // catches a wrong one).
  template <class F>
  void grow_leaf(LeafHandle h, const Cache& grown, F&& fn) requires SubtractiveTrait<T>;

  // Calls fn(Elem&) on each listed live leaf (duplicates allowed), in order, and brings the
  // caches of their ancestors up to date: a few leaves one by one as update_leaf does, more in
  // one bottom-up pass over the affected nodes.
  template <class F>
  void update_leaves(std::span<const LeafHandle> leaves, F&& fn);

  // Removes a live leaf and returns its element.
  Elem remove(LeafHandle h);

  // Removes the leaves first .. last (both included, first not after last) in document order,
  // passing each element to on_removed(Elem&&) in that order. Runs sharing a node are removed
  // together, so the cost is O(count + count / fan-out x height).
  template <class F>
  void drain_leaves(LeafHandle first, LeafHandle last, F&& on_removed);

  // Removes the content between two cursors (from not after to), splitting the leaves at both
  // ends first so that only whole leaves go; passes the removed elements in order. A cursor at a
  // leaf's end and one at the next leaf's start are the same position.
  template <class F>
  void drain(Cursor from, Cursor to, F&& on_removed) requires SplittableTrait<T>;
  std::vector<Elem> drain(Cursor from, Cursor to) requires SplittableTrait<T>;

  void clear();
  // Bytes held by the tree's own arenas (not what the elements allocate themselves).
  size_t memory_bytes() const;
  // Verifies every structural invariant and cache; stops the process with a message naming the
  // first one broken. For tests.
  void check_invariants() const;

 private:
  static constexpr uint32_t kNil = UINT32_MAX;

  // One internal node. The arrays have room for one child more than kFanout: an insertion first
  // lands and then splits an overfull node, which keeps the cache bookkeeping simple.
  //
  // An internal node knows its index among its parent's children (`slot`), so climbing costs
  // O(1) per level; leaves do not (they shift at every insertion), so a leaf's index is found by
  // scanning its one lowest node.
  struct Node {
    uint32_t parent = kNil;  // the next free node while free
    uint8_t len = 0;
    uint8_t slot = 0;           // index in the parent's children
    bool leaf_children = true;  // children index leaves_ (lowest level) or nodes_
    std::array<uint32_t, kFanout + 1> children{};
    std::array<Cache, kFanout + 1> caches{};

    std::span<const Cache> cache_span() const { return {caches.data(), len}; }
  };

  static constexpr bool kSubtractive = SubtractiveTrait<T>;
  static constexpr bool kSharesOnCopy = shares_on_copy<T>();
  // A tree that shares keeps its nodes in segments of 16, the first growing to it, so that a write
  // to a shared tree copies one segment per level; any other in a plain vector, where reaching a
  // node on a climb or a descent costs one multiply-add.
  using NodeStore =
      std::conditional_t<kSharesOnCopy, SegmentedStore<Node, 4, true, true>, VectorStore<Node>>;
  // What a copy of the tree holds of `store`: its segments shared, or its own copy.
  template <class Store>
  static Store copy_of(const Store& store) {
    if constexpr (kSharesOnCopy) {
      return store.share();
    } else {
      return store;
    }
  }

  void swap(BTree& other) noexcept;
  uint32_t ensure_root();
  uint32_t alloc_node(bool leaf_children);
  void free_node(uint32_t n);
  void set_parent(const Node& n, uint32_t child, uint32_t parent);
  size_t index_in(uint32_t node, uint32_t child) const;
  // index_in for a leaf about to be edited; remembers the answer, so that editing one leaf again
  // and again scans its node once.
  [[gnu::always_inline]] size_t edited_leaf_slot(uint32_t node, uint32_t leaf);
  [[gnu::always_inline]] void renumber(
      uint32_t node, size_t from);  // refreshes the slots of node's children from `from`
  Cache sum_children(const Node& n) const;
  Cache& slot_of(uint32_t node);  // the cache entry that holds node's aggregate
  // Makes the segments of `node` and its ancestors this tree's own, so that a climb writes them
  // with no check per step.
  void own_path(uint32_t node);
  void add_along_path(uint32_t node, const Cache& c);
  void sub_along_path(uint32_t node, const Cache& c);
  void refresh_path(uint32_t node);
  void place(uint32_t node, size_t at, uint32_t child, const Cache& c);
  void erase_children(uint32_t node, size_t from, size_t to);
  void move_children(uint32_t from, size_t at, size_t count, uint32_t to, size_t dest);
  LeafHandle insert_leaf(uint32_t node, size_t at, Elem&& elem);
  bool shift_to_sibling(uint32_t node);
  void split_overfull(uint32_t node);
  void fix_underfull(uint32_t node);
  // Brings the caches above a changed leaf (at `leaf` of node `parent`, holding `elem`) up to date.
  void leaf_changed(uint32_t leaf, uint32_t parent, const Elem& elem);
  uint32_t lowest_node(uint32_t node, bool rightmost) const;
  std::optional<uint32_t> next_lowest_node(uint32_t node) const;
  std::optional<uint32_t> prev_lowest_node(uint32_t node) const;
  template <class V>
  void walk_node(uint32_t node, V& visitor) const;
  template <class V>
  void walk_node_mut(uint32_t node, V& visitor);
  size_t check_node(uint32_t node, uint32_t parent, size_t depth, size_t& leaf_depth) const;

  // A node index is stable; the non-const operator[] is a write (segmented_store.h). A Node&
  // holds until the next alloc_node (a freed node may be reused) or the next write to a shared
  // segment.
  NodeStore nodes_;
  uint32_t free_node_ = kNil;
  LeafArena<Elem, kSharesOnCopy> leaves_;
  uint32_t root_ = kNil;  // kNil until the first leaf; an emptied tree keeps its root node
  Cache root_cache_{};
  // The leaf edited_leaf_slot answered last and its index in its node then: a hint, checked
  // against the node before it is used, since any insertion or removal may shift the leaf.
  uint32_t edited_leaf_ = kNil;
  uint8_t edited_slot_ = 0;
};

// Forward iterator over the leaves in document order. It stays on one lowest node while it can,
// so a full walk costs O(leaves). Invalidated by any edit of the tree.
template <Trait T>
class BTree<T>::Iterator {
 public:
  using value_type = Elem;
  using difference_type = std::ptrdiff_t;

  Iterator() = default;

  const Elem& operator*() const { return tree_->leaves_.elem(leaf_index()); }
  const Elem* operator->() const { return &**this; }
  LeafHandle handle() const { return tree_->leaves_.handle(leaf_index()); }

  Iterator& operator++();
  Iterator operator++(int) {
    Iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) {
    return a.node_ == b.node_ && a.index_ == b.index_;
  }

 private:
  friend class BTree;
  Iterator(const BTree* tree, uint32_t node, size_t index)
      : tree_(tree), node_(node), index_(index) {}
  uint32_t leaf_index() const { return tree_->nodes_[node_].children[index_]; }

  const BTree* tree_ = nullptr;
  uint32_t node_ = kNil;  // kNil at the end
  size_t index_ = 0;
};

}  // namespace quom::btree

#include "btree/btree_edit_inl.h"
#include "btree/btree_node_inl.h"
#include "btree/btree_read_inl.h"
