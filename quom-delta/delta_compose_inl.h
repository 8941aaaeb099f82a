// DeltaRope composition: folding a later delta into an earlier one. Included by
// quom-delta/delta_rope.h only.
//
// Positions of the later delta B are data positions of the sequence the earlier delta A
// produces. B's retains fold their attributes into what they cover; B's replaces overwrite the
// covered piece of A in place when it lies inside one item, and otherwise turn the covered items
// into deletions and insert B's value after them. Values and attributes taken from B are copies.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quom::delta {

// The value types that can take another value inside themselves at an offset (owned texts with
// reserved room, short lists); for others the insertion always makes an item of its own.
template <class V>
concept InsertableValue = requires(V& v, const V& cv, size_t at) {
  { cv.can_insert(at, cv) } -> std::same_as<bool>;
  v.insert(at, cv);
};

template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::compose(const DeltaRope& later) {
  if (&later == this) {
    const DeltaRope copy = later;
    compose(copy);
    return;
  }
  if (empty()) {
    *this = later;
    return;
  }
  size_t index = 0;
  bool appending = false;
  for (const Item& item : later) {
    if (!appending && index >= data_len()) {
      push_retain(index - data_len());
      appending = true;
    }
    if (appending) {
      append_item(item);
    } else if (const auto* r = item.as_retain()) {
      if (index + r->len > data_len()) push_retain(index + r->len - data_len());
      if (!r->attr.is_empty() && r->len > 0) fold_attr(index, index + r->len, r->attr);
      index += r->len;
    } else {
      const auto* p = item.as_replace();
      _compose_replace(p->value, p->attr, p->del, index);
    }
  }
}

template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::fold_attr(size_t from, size_t to, const A& attr) {
  const std::optional<btree::LeafHandle> first = split_at(from);
  const std::optional<btree::LeafHandle> stop = split_at(to);
  if (!first) return;
  for (btree::LeafHandle h : leaves_between(*first, stop)) {
    tree_.update_leaf(h, [&](Item& x) { x.attr().compose(attr); });
  }
}

template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::_compose_replace(const V& value, const A& attr, size_t del, size_t& index) {
  const size_t n = value.length();
  if (index > data_len()) push_retain(index - data_len());
  if (del == 0) {
    if (n > 0) insert_item_at(index, Item::replace(value, attr, 0));
  } else if (index == data_len()) {
    insert_item_at(index, n > 0 ? Item::replace(value, attr, del) : Item::deletion(del));
  } else {
    const size_t end = std::min(index + del, data_len());
    const Position x = *query(index);
    const Position y = *query(end);
    if (x.leaf == y.leaf) {
      replace_on_single_leaf(x.leaf, x.offset, y.offset, value, attr, del);
    } else {
      replace_across_leaves(index, end, value, attr, del);
    }
  }
  index += n;
}

// Replaces the piece [s, e) (data offsets) of item x in place.
template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::replace_on_single_leaf(btree::LeafHandle x, size_t s, size_t e,
                                             const V& value, const A& attr, size_t del) {
  std::vector<Item> pieces;
  tree_.update_leaf(x, [&](Item& whole) {
    Item mid = whole.is_retain() ? Item::replace(value, attr, del) : Item::replace(value, attr, 0);
    if (auto* p = whole.as_replace()) {
      // What B deletes beyond the piece of the value lies past the value (only when x is the
      // last item); it joins x's own deletion, which stays with the part after e.
      const size_t v = p->value.length();
      s = std::min(s, v);
      e = std::min(e, v);
      p->del += del - (e - s);
    }
    std::optional<Item> tail;
    std::optional<Item> head;
    if (e < whole.rle_len()) tail = whole.split(e);
    if (s > 0) {
      whole.split(s);
      head = std::move(whole);
    }
    std::optional<Item> middle;
    if (!mid.is_empty()) middle = std::move(mid);

    auto absorb = [](std::optional<Item>& a, std::optional<Item>& b) {
      if (a && b && a->can_merge(*b)) {
        a->merge_right(*b);
        b.reset();
      }
    };
    if (middle) {
      absorb(middle, tail);
      absorb(head, middle);
    } else {
      absorb(head, tail);
    }
    for (std::optional<Item>* piece : {&head, &middle, &tail}) {
      if (*piece) pieces.push_back(std::move(**piece));
    }
    if (!pieces.empty()) whole = std::move(pieces[0]);
  });
  if (pieces.empty()) {
    tree_.remove(x);
    return;
  }
  if (pieces.size() == 2) {
    // A single leftover piece joins the next item in front when that item shares x's node.
    std::optional<btree::LeafHandle> next = tree_.next_sibling(x);
    if (next && pieces[1].can_merge(tree_.get(*next))) {
      tree_.update_leaf(*next, [&](Item& item) {
        pieces[1].merge_right(item);
        item = std::move(pieces[1]);
      });
      return;
    }
  }
  btree::LeafHandle after = x;
  for (size_t i = 1; i < pieces.size(); ++i)
    after = tree_.insert_after(after, std::move(pieces[i]));
}

// Deletes [index, end) across several items, then inserts B's value and the deletion past A's
// reach at index.
template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::replace_across_leaves(size_t index, size_t end, const V& value, const A& attr,
                                            size_t del) {
  const std::optional<btree::LeafHandle> stop = split_at(end);
  const std::optional<btree::LeafHandle> first = split_at(index);
  // The items that hold the data of [index, end): the pure deletions past the last of them stay
  // as they are, so they are not walked (a change deleting piece after piece from the end back
  // leaves every earlier piece's deletion there).
  std::vector<btree::LeafHandle> walked;
  size_t covered = 0;
  for (std::optional<btree::LeafHandle> h = first; h && h != stop && covered < end - index;
       h = tree_.next_leaf(*h)) {
    walked.push_back(*h);
    covered += tree_.get(*h).data_len();
  }
  size_t left = del;
  tree_.update_leaves(walked, [&](Item& item) {
    if (left == 0) return;
    if (auto* r = item.as_retain()) {
      if (r->len > left) QUOM_PANIC("assertion failed: *len <= *left_del_len");
      left -= r->len;
      item = Item::deletion(r->len);
    } else {
      auto* p = item.as_replace();
      const size_t v = p->value.length();
      if (v > left) QUOM_PANIC(kUnreachable);
      left -= v;
      item = Item::deletion(p->del);
    }
  });
  for (btree::LeafHandle h : walked) {
    if (tree_.get(h).is_empty()) tree_.remove(h);
  }
  if (value.length() > 0 || left > 0) {
    insert_item_at(index,
                   value.length() > 0 ? Item::replace(value, attr, left) : Item::deletion(left));
  }
}

// Inserts the replace item n at data position pos, joining an item there when the rules allow.
template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::insert_item_at(size_t pos, Item n) {
  if (empty()) {
    tree_.push_back(std::move(n));
    return;
  }
  const Position at = *query(pos);
  const Item& x = tree_.get(at.leaf);
  const auto* xr = x.as_replace();
  const auto* nr = n.as_replace();
  if (xr && xr->value.length() == 0 && nr->value.length() == 0) {
    tree_.update_leaf(at.leaf, [&](Item& item) { item.as_replace()->del += nr->del; });
    return;
  }
  if constexpr (InsertableValue<V>) {
    if (xr && xr->attr == nr->attr && xr->value.can_insert(at.offset, nr->value)) {
      tree_.update_leaf(at.leaf, [&](Item& item) {
        auto* r = item.as_replace();
        r->value.insert(at.offset, nr->value);
        r->del += nr->del;
      });
      return;
    }
  }
  if (at.offset == 0) {
    if (n.can_merge(x)) {
      tree_.update_leaf(at.leaf, [&](Item& item) {
        n.merge_right(item);
        item = std::move(n);
      });
    } else {
      tree_.insert_before(at.leaf, std::move(n));
    }
    return;
  }
  const size_t rle = x.rle_len();
  if (at.offset == rle && x.can_merge(n)) {
    tree_.update_leaf(at.leaf, [&](Item& item) { item.merge_right(n); });
  } else if (at.offset < rle) {
    const btree::LeafHandle right = tree_.split_leaf(at.leaf, at.offset);
    tree_.insert_before(right, std::move(n));
  } else {
    tree_.insert_after(at.leaf, std::move(n));
  }
}

// Appends a copy of B's item n while composing past A's reach.
template <DeltaValue V, DeltaAttr A>
void DeltaRope<V, A>::append_item(const Item& n) {
  if (const auto* r = n.as_retain()) {
    push_retain(r->len, r->attr);
    return;
  }
  if (n.is_empty()) return;
  if (std::optional<btree::LeafHandle> last = tree_.last_leaf()) {
    const Item& l = tree_.get(*last);
    if (l.is_replace() && l.can_merge(n)) {
      tree_.update_leaf(*last, [&](Item& item) { item.merge_right(n); });
      return;
    }
    if (l.is_empty()) tree_.remove(*last);
  }
  tree_.push_back(n);
}

}  // namespace quom::delta
