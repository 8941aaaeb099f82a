// DeltaRopeBuilder: a cheap way to assemble a delta item by item in a plain array (no tree), with
// the normalisation of the rope's appends applied to its last element, before it becomes a rope.
//
//   DeltaRopeBuilder<Value, Meta> b;
//   b.retain(2).insert(Value{7}).del(1);
//   DeltaRope<Value, Meta> d = std::move(b).build();  // [Retain 2, Replace {[7], delete 1}]
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "quom-delta/delta_rope.h"

namespace quom::delta {

template <DeltaValue V, DeltaAttr A>
class DeltaRopeBuilder {
 public:
  using Item = DeltaItem<V, A>;

  // Inserts `value`; an empty value changes nothing. A last replace with equal attributes whose
  // value joins takes it.
  DeltaRopeBuilder& insert(V value, A attr = {}) {
    if (value.length() == 0) return *this;
    add(Item::replace(std::move(value), std::move(attr), 0));
    return *this;
  }
  // Deletes n old elements; a last replace takes the deletion.
  DeltaRopeBuilder& del(size_t n) {
    if (n == 0) return *this;
    if (!items_.empty() && items_.back().is_replace()) {
      items_.back().as_replace()->del += n;
    } else {
      items_.push_back(Item::deletion(n));
    }
    return *this;
  }
  // Keeps n old elements; a last retain with equal attributes grows.
  DeltaRopeBuilder& retain(size_t n, A attr = {}) {
    if (n == 0) return *this;
    add(Item::retain(n, std::move(attr)));
    return *this;
  }

  DeltaRope<V, A> build() && {
    DeltaRope<V, A> rope;
    for (Item& item : items_) rope.push(std::move(item));
    return rope;
  }

 private:
  void add(Item item) {
    if (!items_.empty() && items_.back().can_merge(item)) {
      items_.back().merge_right(item);
    } else {
      items_.push_back(std::move(item));
    }
  }

  std::vector<Item> items_;
};

}  // namespace quom::delta
