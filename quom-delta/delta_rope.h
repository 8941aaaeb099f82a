// DeltaRope<V, A>: a change to a text or a list, as a sequence of DeltaItems applied left to right
// over the old sequence; elements after the last item are kept unchanged.
//
//   DeltaRope<Text, Meta> d;
//   d.push_retain(3).push_insert(Text("ab")).push_delete(2);  // keep 3, insert "ab", delete 2
//   d.data_len();   // 5: elements the change describes in the new sequence
//   d.compose(later);  // d alone now does d, then `later`
//
// The items live in a B-tree whose nodes cache Len {data_len, delta_len, old_len}, so appends
// touch only the rightmost path, positions are found by data length in O(log n) (with the old
// position before an item from its prefix sum), and walks are O(items). Every append keeps the end
// in normal form: it joins the last item when both are retains with equal attributes or both are
// replaces with equal attributes whose values join, and a deletion always joins a preceding
// replace. No operation reports an error; broken internal preconditions stop the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "btree/btree.h"
#include "quom-delta/delta_item.h"

namespace quom::delta {

template <DeltaValue V, DeltaAttr A>
struct DeltaTreeTrait {
  using Elem = DeltaItem<V, A>;
  using Cache = Len;
  static Len leaf_cache(const Elem& e) { return e.len(); }
  static void add_cache(Len& acc, const Len& c) { acc += c; }
  static void sub_cache(Len& acc, const Len& c) { acc -= c; }
  // Leaves split in delta-length units.
  static size_t elem_len(const Elem& e) { return e.rle_len(); }
  static Elem split(Elem& e, size_t at) { return e.split(at); }
};

template <DeltaValue V, DeltaAttr A>
class DeltaRope {
 public:
  using Item = DeltaItem<V, A>;
  using Trait = DeltaTreeTrait<V, A>;
  using Tree = btree::BTree<Trait>;
  // The position query by data length.
  using LengthFinder = btree::PrefixFinder<Trait, &Len::data_len, btree::Tie::kRight>;

  // Where a data position lies: the item's leaf, the offset inside the item, and whether the
  // position is inside the rope (false for positions at or past its data length).
  struct Position {
    btree::LeafHandle leaf;
    size_t offset = 0;
    bool found = false;
  };

  class Iter;

  DeltaRope() = default;

  // ---- Reading ---------------------------------------------------------------------------------
  Len len() const { return tree_.root_cache(); }
  // Elements the change describes in the new sequence (retained plus inserted).
  size_t data_len() const { return len().data_len; }
  // Sum of the items' rle_len.
  size_t delta_len() const { return len().delta_len; }
  bool empty() const { return tree_.empty(); }
  size_t item_count() const { return tree_.size(); }
  const Item& item(btree::LeafHandle h) const { return tree_.get(h); }
  const Tree& tree() const { return tree_; }
  auto begin() const { return tree_.begin(); }
  auto end() const { return tree_.end(); }
  Iter iter() const;

  // Locates data position `pos`: the first item with pos < its data length after subtracting the
  // items before it, so a boundary lands at offset 0 of the next item of non-zero data length and
  // pure deletions are passed over. A position at or past data_len() lands on the last item at
  // offset pos − (data_len() − its data length), not found. None for an empty rope.
  std::optional<Position> query(size_t pos) const {
    LengthFinder finder(pos);
    std::optional<btree::QueryResult> r = tree_.query(finder);
    if (!r) return std::nullopt;
    return Position{r->cursor.leaf, r->cursor.offset, r->found};
  }

  // ---- Appending -------------------------------------------------------------------------------
  // Appends `item`, merging it into the last item when can_merge allows.
  void push(Item item) {
    if (std::optional<btree::LeafHandle> last = tree_.last_leaf()) {
      if (tree_.get(*last).can_merge(item)) {
        tree_.update_leaf(*last, [&](Item& l) { l.merge_right(item); });
        return;
      }
    }
    tree_.push_back(std::move(item));
  }

  // Keeps n old elements, applying `attr` to them. n = 0 changes nothing.
  DeltaRope& push_retain(size_t n, A attr = {}) {
    if (n == 0) return *this;
    clear_empty_tail();
    push(Item::retain(n, std::move(attr)));
    return *this;
  }

  // Inserts `value` with `attr`. An empty value changes nothing; a last replace with equal
  // attributes whose value joins the new one takes it, keeping its deletion.
  DeltaRope& push_insert(V value, A attr = {}) {
    if (value.length() == 0) return *this;
    clear_empty_tail();
    push(Item::replace(std::move(value), std::move(attr), 0));
    return *this;
  }

  // Deletes n old elements. n = 0 changes nothing; a last replace of any value and attributes
  // takes the deletion.
  DeltaRope& push_delete(size_t n) {
    if (n == 0) return *this;
    clear_empty_tail();
    if (std::optional<btree::LeafHandle> last = tree_.last_leaf()) {
      if (tree_.get(*last).is_replace()) {
        tree_.update_leaf(*last, [n](Item& l) { l.as_replace()->del += n; });
        return *this;
      }
    }
    tree_.push_back(Item::deletion(n));
    return *this;
  }

  // Removes trailing retains without attributes: the same change without an explicit retain of
  // the unchanged rest.
  void chop() {
    while (std::optional<btree::LeafHandle> last = tree_.last_leaf()) {
      const Item& item = tree_.get(*last);
      if (!item.is_retain() || !item.attr().is_empty()) return;
      tree_.remove(*last);
    }
  }

  // Inserts `value` (default attributes) at data position pos: past the end first retains up to
  // pos; at the end it is appended; inside, the item there is cut and the value goes between the
  // parts, joining a neighbour where can_merge allows.
  void insert_value(size_t pos, V value);

  // Inserts `items` in order at data position pos (they are not joined with each other or their
  // neighbours); into an empty rope, or at or past the end, they are appended.
  void insert_items(size_t pos, std::vector<Item> items);

  // ---- Composition (delta_compose_inl.h) -------------------------------------------------------
  // Rewrites this rope so that it alone turns the base sequence into what this rope followed by
  // `later` produced. `later`'s positions refer to the sequence this rope produces.
  void compose(const DeltaRope& later);

  // Applies one replace item {value, attr, del} of a later delta at data position `index` and
  // advances index by the value's length. Any index is allowed, also past data_len().
  void _compose_replace(const V& value, const A& attr, size_t del, size_t& index);

  friend bool operator==(const DeltaRope& a, const DeltaRope& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  // Debug form: a bracketed list of the items.
  friend std::ostream& operator<<(std::ostream& os, const DeltaRope& r) {
    os << "[";
    bool first = true;
    for (const Item& item : r) {
      os << (first ? "" : ", ") << item;
      first = false;
    }
    return os << "]";
  }

 private:
  // Removes a last item that inserts and deletes nothing.
  void clear_empty_tail() {
    if (std::optional<btree::LeafHandle> last = tree_.last_leaf()) {
      if (tree_.get(*last).is_empty()) tree_.remove(*last);
    }
  }

  // Cuts the rope at data position pos; returns the first item after the cut, none at the end.
  std::optional<btree::LeafHandle> split_at(size_t pos) {
    std::optional<Position> at = query(pos);
    if (!at || !at->found) return std::nullopt;
    if (at->offset == 0) return at->leaf;
    return tree_.split_leaf(at->leaf, at->offset);
  }

  // The leaves from `first` up to, not including, `stop` (to the end when none).
  std::vector<btree::LeafHandle> leaves_between(btree::LeafHandle first,
                                                std::optional<btree::LeafHandle> stop) const {
    std::vector<btree::LeafHandle> out;
    for (std::optional<btree::LeafHandle> h = first; h && h != stop; h = tree_.next_leaf(*h)) {
      out.push_back(*h);
    }
    return out;
  }

  void insert_item_at(size_t pos, Item n);
  void append_item(const Item& n);
  void fold_attr(size_t from, size_t to, const A& attr);
  void replace_on_single_leaf(btree::LeafHandle x, size_t s, size_t e, const V& value,
                              const A& attr, size_t del);
  void replace_across_leaves(size_t index, size_t end, const V& value, const A& attr, size_t del);

  Tree tree_;
};

template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::insert_value(size_t pos, V value) {
  const size_t len = data_len();
  if (pos > len) push_retain(pos - len);
  if (pos >= len) {
    push(Item::replace(std::move(value)));
    return;
  }
  const Position at = *query(pos);
  Item middle = Item::replace(std::move(value));
  if (at.offset == 0) {
    std::optional<btree::LeafHandle> prev = tree_.prev_leaf(at.leaf);
    if (prev && tree_.get(*prev).can_merge(middle)) {
      tree_.update_leaf(*prev, [&](Item& p) { p.merge_right(middle); });
    } else if (middle.can_merge(tree_.get(at.leaf))) {
      tree_.update_leaf(at.leaf, [&](Item& x) {
        middle.merge_right(x);
        x = std::move(middle);
      });
    } else {
      tree_.insert_before(at.leaf, std::move(middle));
    }
    return;
  }
  Item right = tree_.update_leaf(at.leaf, [&](Item& x) { return x.split(at.offset); });
  if (tree_.get(at.leaf).can_merge(middle)) {
    tree_.update_leaf(at.leaf, [&](Item& x) { x.merge_right(middle); });
    tree_.insert_after(at.leaf, std::move(right));
  } else if (middle.can_merge(right)) {
    middle.merge_right(right);
    tree_.insert_after(at.leaf, std::move(middle));
  } else {
    btree::LeafHandle m = tree_.insert_after(at.leaf, std::move(middle));
    tree_.insert_after(m, std::move(right));
  }
}

template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::insert_items(size_t pos, std::vector<Item> items) {
  std::optional<btree::LeafHandle> at = split_at(pos);
  for (Item& item : items) {
    if (at) {
      tree_.insert_before(*at, std::move(item));
    } else {
      tree_.push_back(std::move(item));
    }
  }
}

// Walks a rope item by item on copies; it never changes the rope.
template <DeltaValue V, DeltaAttr A>
class DeltaRope<V, A>::Iter {
 public:
  explicit Iter(const DeltaRope& rope) : tree_(&rope.tree_), leaf_(rope.tree_.first_leaf()) {
    if (leaf_) current_ = tree_->get(*leaf_);
  }

  // The current item, none at the end.
  const Item* current() const { return current_ ? &*current_ : nullptr; }

  // Returns the current item and moves to the next one.
  // REQUIRES: there is a current item.
  Item next() {
    if (!current_) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
    Item out = std::move(*current_);
    advance();
    return out;
  }

  // Consumes n units of delta length from the front. Returns 0 when done, else the units left
  // over when the items ran out. A replace with a value gives up its value first, then its
  // deletion.
  size_t next_with(size_t n) {
    while (n > 0) {
      if (!current_) return n;
      const size_t rle = current_->rle_len();
      if (n < rle) {
        if (auto* r = current_->as_retain()) {
          r->len -= n;
        } else {
          auto* p = current_->as_replace();
          const size_t v = p->value.length();
          if (n < v) {
            p->value = p->value.slice(n, v);
          } else {
            if (v > 0) p->value = V::empty_value();
            p->del -= n - v;
          }
        }
        return 0;
      }
      n -= rle;
      advance();
    }
    return 0;
  }

 private:
  void advance() {
    leaf_ = tree_->next_leaf(*leaf_);
    current_.reset();
    if (leaf_) current_ = tree_->get(*leaf_);
  }

  const Tree* tree_;
  std::optional<btree::LeafHandle> leaf_;
  std::optional<Item> current_;
};

template <DeltaValue V, DeltaAttr A>
auto DeltaRope<V, A>::iter() const -> Iter {
  return Iter(*this);
}

}  // namespace quom::delta

#include "quom-delta/delta_compose_inl.h"
