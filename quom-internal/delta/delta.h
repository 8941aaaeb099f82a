// Delta<V>: a sequence delta over list content, a list of retain, insert and delete items that
// push() keeps normalised: neighbouring items of one kind merge, and an insertion never directly
// follows a deletion.
//
//   using Item = Delta<SliceWithId>::Item;
//   Delta<SliceWithId> d;
//   d.push(Item::Retain{2});
//   d.push(Item::Delete{3});
//   d.push(Item::Insert{slice});            // [Retain 2, Insert, Delete 3]
//   DeltaIterator<SliceWithId> it = std::move(d).into_op_iter();
//   auto first = it.next_with_ref(1, other_item);
//
// V is a DeltaValue: it has a length and `take(n)`, which splits off its first n elements. Two
// inserts merge only when V is Mergable and says they may. Items of length 0 are not expected.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quom_rle/rle.h"

namespace quom {

template <class V>
concept DeltaValue = requires(V& v, const V& cv, size_t n) {
  { cv.len() } -> std::convertible_to<size_t>;
  { v.take(n) } -> std::same_as<V>;
};

// The attributes of every delta here: none.
using DeltaUnit = std::monostate;

template <DeltaValue V, class M = DeltaUnit>
struct DeltaItem {
  struct Retain {
    size_t retain = 0;
    M attributes{};
  };
  struct Insert {
    V insert;
    M attributes{};
  };
  struct Delete {
    size_t delete_len = 0;
    M attributes{};
  };
  // Retain, Insert, Delete, in this order.
  using Variant = std::variant<Retain, Insert, Delete>;

  DeltaItem(Retain r) : variant(std::move(r)) {}
  DeltaItem(Insert i) : variant(std::move(i)) {}
  DeltaItem(Delete d) : variant(std::move(d)) {}

  bool is_retain() const { return std::holds_alternative<Retain>(variant); }
  bool is_insert() const { return std::holds_alternative<Insert>(variant); }
  bool is_delete() const { return std::holds_alternative<Delete>(variant); }
  Retain* as_retain() { return std::get_if<Retain>(&variant); }
  Insert* as_insert() { return std::get_if<Insert>(&variant); }
  Delete* as_delete() { return std::get_if<Delete>(&variant); }
  const Retain* as_retain() const { return std::get_if<Retain>(&variant); }
  const Insert* as_insert() const { return std::get_if<Insert>(&variant); }
  const Delete* as_delete() const { return std::get_if<Delete>(&variant); }

  // `retain`, `delete_len`, or the number of inserted elements.
  size_t len() const {
    if (const Retain* r = as_retain()) return r->retain;
    if (const Delete* d = as_delete()) return d->delete_len;
    return as_insert()->insert.len();
  }

  Variant variant;
};

template <DeltaValue V>
class DeltaIterator;

template <DeltaValue V>
class Delta {
 public:
  using Item = DeltaItem<V>;

  Delta() = default;

  // Appends `item`, keeping the delta normalised:
  //   Delete after Delete, Retain after Retain   the last item grows
  //   Insert after Insert                        merged when the last insert can absorb it
  //   Insert after a trailing Delete             placed before the Delete (merged into an insert
  //                                              just before it when possible)
  //   anything else                              appended
  void push(Item item) {
    if (vec_.empty()) {
      vec_.push_back(std::move(item));
      return;
    }
    Item& last = vec_.back();
    if (const auto* d = item.as_delete()) {
      if (auto* last_d = last.as_delete()) {
        last_d->delete_len += d->delete_len;
        return;
      }
    } else if (const auto* r = item.as_retain()) {
      if (auto* last_r = last.as_retain()) {
        last_r->retain += r->retain;
        return;
      }
    } else if (last.is_delete()) {
      // An insertion never follows a deletion: it goes before the trailing Delete.
      if (vec_.size() >= 2 && try_absorb(vec_[vec_.size() - 2], item)) return;
      vec_.insert(vec_.end() - 1, std::move(item));
      return;
    } else if (try_absorb(last, item)) {
      return;
    }
    vec_.push_back(std::move(item));
  }

  const std::vector<Item>& vec() const { return vec_; }
  size_t size() const { return vec_.size(); }
  bool empty() const { return vec_.empty(); }

  // The items front to back, each taken whole or split.
  DeltaIterator<V> into_op_iter() && { return DeltaIterator<V>(std::move(vec_)); }

 private:
  // Merges the insert `item` into `into` when both are inserts that V lets merge.
  static bool try_absorb(Item& into, const Item& item) {
    if constexpr (Mergable<V>) {
      auto* a = into.as_insert();
      const auto* b = item.as_insert();
      if (a && b && a->insert.is_mergable(b->insert)) {
        a->insert.merge(b->insert);
        return true;
      }
    }
    return false;
  }

  std::vector<Item> vec_;
};

template <DeltaValue V>
class DeltaIterator {
 public:
  using Item = DeltaItem<V>;

  bool has_next() const { return !rev_.empty(); }
  // The next item, or nullptr when none remain.
  const Item* peek() const { return rev_.empty() ? nullptr : &rev_.back(); }

  // The next item of at most n elements: the front item whole when it is no longer than n,
  // otherwise its first n elements (the rest stays in front). When no items remain, a Retain as
  // long as `other`, the current item of the delta walked in step with this one: a finished
  // delta behaves as an endless retain.
  template <class OtherItem>
  Item next_with_ref(size_t n, const OtherItem& other) {
    if (rev_.empty()) return typename Item::Retain{other.len()};
    Item& front = rev_.back();
    if (front.len() <= n) {
      Item out = std::move(front);
      rev_.pop_back();
      return out;
    }
    if (auto* r = front.as_retain()) {
      r->retain -= n;
      return typename Item::Retain{n, r->attributes};
    }
    if (auto* d = front.as_delete()) {
      d->delete_len -= n;
      return typename Item::Delete{n, d->attributes};
    }
    auto* ins = front.as_insert();
    return typename Item::Insert{ins->insert.take(n), ins->attributes};
  }

 private:
  friend class Delta<V>;
  explicit DeltaIterator(std::vector<Item> items) : rev_(std::move(items)) {
    std::reverse(rev_.begin(), rev_.end());
  }

  std::vector<Item> rev_;  // items in reverse order: the next one is at the back
};

// "()": the debug form of the unit attributes.
inline std::string debug_string(DeltaUnit) {
  return "()";
}

// "Retain { retain: 3, attributes: () }", "Insert { insert: <V>, attributes: () }",
// "Delete { delete: 2, attributes: () }"; V and M in their own debug forms.
template <class V, class M>
std::string debug_string(const DeltaItem<V, M>& item) {
  using Item = DeltaItem<V, M>;
  if (const auto* r = item.as_retain()) {
    return "Retain { retain: " + std::to_string(r->retain) +
           ", attributes: " + debug_string(r->attributes) + " }";
  }
  if (const auto* d = item.as_delete()) {
    return "Delete { delete: " + std::to_string(d->delete_len) +
           ", attributes: " + debug_string(d->attributes) + " }";
  }
  const typename Item::Insert& i = *item.as_insert();
  return "Insert { insert: " + debug_string(i.insert) +
         ", attributes: " + debug_string(i.attributes) + " }";
}

// "Delta { vec: [...] }".
template <class V>
std::string debug_string(const Delta<V>& delta) {
  std::string out = "Delta { vec: [";
  for (size_t i = 0; i < delta.vec().size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(delta.vec()[i]);
  }
  return out + "] }";
}

}  // namespace quom
