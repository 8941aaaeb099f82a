// The transform of a sequence delta against a concurrent one, for the text and list instances of
// DeltaRope: rewrites `self` so that it applies to what `other` produced, where both were made
// on one base.
//
//   transform_rope(mine, theirs, /*left_prior=*/true);   // mine's inserts at theirs' go first
//
// Both ropes are walked once, O(items) pushes onto a new rope.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "base/panic.h"
#include "quom-delta/delta_rope.h"

namespace quom {

template <delta::DeltaValue V, delta::DeltaAttr A>
void transform_rope(delta::DeltaRope<V, A>& self, const delta::DeltaRope<V, A>& other,
                    bool left_prior) {
  using Rope = delta::DeltaRope<V, A>;
  using Item = typename Rope::Item;
  constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  auto inserts = [](const Item* item) {
    return item != nullptr && item->is_replace() && item->as_replace()->value.length() > 0;
  };
  // Items that change nothing would never advance the walk.
  auto skip_empty = [](typename Rope::Iter& it) {
    while (it.current() != nullptr && it.current()->is_empty()) it.next();
  };

  Rope out;
  typename Rope::Iter mine = self.iter();
  typename Rope::Iter theirs = other.iter();
  for (;;) {
    skip_empty(mine);
    skip_empty(theirs);
    const Item* a = mine.current();
    const Item* b = theirs.current();
    if (a == nullptr && b == nullptr) break;

    if (inserts(a) && (left_prior || !inserts(b))) {
      const typename Item::Replace& r = *a->as_replace();
      const size_t n = r.value.length();
      out.push_insert(r.value, r.attr);
      mine.next_with(n);  // the deletion part, if any, stays current
      continue;
    }
    if (inserts(b)) {
      const size_t n = b->as_replace()->value.length();
      out.push_retain(n);
      theirs.next_with(n);
      continue;
    }

    // Neither side inserts here: `other` retains or deletes, `self` retains or deletes.
    const size_t n = std::min(a != nullptr ? a->rle_len() : kUnbounded,
                              b != nullptr ? b->rle_len() : kUnbounded);
    if (b != nullptr && b->is_replace()) {
      // Content `other` deleted: whatever `self` did to it goes.
    } else if (a == nullptr) {
      out.push_retain(n);
    } else if (const typename Item::Retain* r = a->as_retain()) {
      out.push_retain(n, r->attr);
    } else if (a->as_replace()->value.length() == 0) {
      out.push_delete(n);
    } else {
      QUOM_PANIC(delta::kUnreachable);
    }
    if (a != nullptr) mine.next_with(n);
    if (b != nullptr) theirs.next_with(n);
  }
  out.chop();
  self = std::move(out);
}

}  // namespace quom
