#include "quom-internal/container/richtext/tracker/insert_set.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quom::richtext {
namespace {

using LenFinder = btree::PrefixFinder<InsertSetBTreeTrait, &InsertSetBTreeTrait::Cache::len>;

// The leaf of `t` that starts at unit `pos`, splitting the part that holds it; none at the end.
std::optional<LeafHandle> cut_at(LargeInsertSet& t, uint32_t pos) {
  const std::optional<btree::QueryResult> at = t.query(LenFinder(pos));
  if (!at || !at->found) return std::nullopt;
  if (at->cursor.offset == 0) return at->cursor.leaf;
  return t.split_leaf(at->cursor.leaf, at->cursor.offset);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Insert& insert) {
  return os << "Insert { leaf: LeafHandle { index: " << insert.leaf.index
            << ", generation: " << insert.leaf.generation << " }, len: " << insert.len << " }";
}

uint32_t InsertSet::len() const {
  if (const Small* s = small()) return s->len;
  return std::get<1>(value_)->root_cache().len;
}

LeafHandle InsertSet::get(uint32_t offset) const {
  if (const Small* s = small()) {
    uint32_t pos = 0;
    for (const Insert& i : s->set) {
      pos += i.len;
      if (offset < pos) return i.leaf;
    }
    QUOM_PANIC("insert set looked up past its length");
  }
  const std::optional<btree::QueryResult> at = std::get<1>(value_)->query(LenFinder(offset));
  if (!at || !at->found) QUOM_PANIC("insert set looked up past its length");
  return std::get<1>(value_)->get(at->cursor.leaf).leaf;
}

void InsertSet::update(uint32_t from, uint32_t to, LeafHandle leaf) {
  if (from == to) return;
  if (from > to || to > len()) QUOM_PANIC("insert set update outside the set");
  if (Small* s = small()) {
    if (s->set.size() < kLargeParts) {
      update_small(*s, from, to, leaf);
      return;
    }
    auto large = std::make_unique<LargeInsertSet>(
        LargeInsertSet::build(std::vector<Insert>(s->set.begin(), s->set.end())));
    value_ = std::move(large);
  }
  update_large(*std::get<1>(value_), from, to, leaf);
}

void InsertSet::update_small(Small& s, uint32_t from, uint32_t to, LeafHandle leaf) {
  // Fewer than kLargeParts parts come in; the cut part adds at most two: the new part and its
  // own right end. A stack buffer keeps the rebuild free of small-vector growth; its parts are
  // made as they are pushed, since setting all of them first cost about as much as the rebuild.
  union Buffer {
    Buffer() {}
    Insert parts[kLargeParts + 2];
  } buffer;
  Insert* const out = buffer.parts;
  size_t n = 0;
  // Neighbouring parts in one leaf become one part.
  const auto push = [out, &n](Insert i) {
    if (n > 0 && out[n - 1].leaf == i.leaf) {
      out[n - 1].len += i.len;
    } else {
      std::construct_at(out + n++, i);
    }
  };
  bool placed = false;
  uint32_t pos = 0;
  for (const Insert& i : s.set) {
    const uint32_t a = pos;
    const uint32_t b = pos + i.len;
    pos = b;
    if (b <= from) {
      push(i);
      continue;
    }
    if (a >= to) {
      if (!placed) push({leaf, to - from});
      placed = true;
      push(i);
      continue;
    }
    if (a < from) push({i.leaf, from - a});
    if (!placed) push({leaf, to - from});
    placed = true;
    if (b > to) push({i.leaf, b - to});
  }
  s.set.assign(out, out + n);
}

void InsertSet::update_large(LargeInsertSet& t, uint32_t from, uint32_t to, LeafHandle leaf) {
  const std::optional<LeafHandle> first = cut_at(t, from);
  const std::optional<LeafHandle> stop = cut_at(t, to);
  QUOM_CHECK(first.has_value());
  std::vector<LeafHandle> covered;
  for (auto it = t.iter_from(*first); it != t.end() && (!stop || it.handle() != *stop); ++it) {
    covered.push_back(it.handle());
  }
  t.update_leaves(covered, [leaf](Insert& i) { i.leaf = leaf; });
}

size_t InsertSet::memory_bytes() const {
  if (const Small* s = small()) {
    return s->set.capacity() > 1 ? s->set.capacity() * sizeof(Insert) : 0;
  }
  return sizeof(LargeInsertSet) + std::get<1>(value_)->memory_bytes();
}

}  // namespace quom::richtext
