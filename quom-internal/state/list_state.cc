#include "quom-internal/state/list_state.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {

namespace {

IdFull unit_id(IdFull first, size_t k) {
  const auto offset = static_cast<uint32_t>(k);
  return IdFull{first.peer, first.lamport + offset, first.counter + static_cast<Counter>(offset)};
}

const ContainerID* child_of(const Elem& elem) {
  return elem.v.get_if<ContainerID>();
}

void check_range(size_t start, size_t end, size_t len) {
  if (start > end) QUOM_PANIC(fmt::format("slice index starts at {} but ends at {}", start, end));
  if (end > len) {
    QUOM_PANIC(fmt::format("range end index {} out of range for slice of length {}", end, len));
  }
}

}  // namespace

const Elem* ListState::get(size_t index) const {
  if (index >= len()) return nullptr;
  if (const Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) return &tiny->elems[index];
  const TreeForm& t = std::get<TreeForm>(entries_.repr);
  return &t.tree.get(leaf_at(t, index));
}

btree::LeafHandle ListState::leaf_at(const TreeForm& t, size_t index) const {
  ListEntries::PosFinder finder(index);
  std::optional<btree::QueryResult> at = t.tree.query(finder);
  if (!at || !at->found) QUOM_PANIC(fmt::format("list position {} is not in the tree", index));
  return at->cursor.leaf;
}

void ListState::insert(size_t index, QuomValue value, IdFull id) {
  insert_batch(index, std::span<const QuomValue>(&value, 1), id);
}

void ListState::insert_batch(size_t index, std::span<const QuomValue> values, IdFull id) {
  const size_t n = len();
  if (index > n) QUOM_PANIC(fmt::format("Index {} out of range. The length is {}", index, n));
  if (values.empty()) return;
  if (Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) {
    if (n + values.size() > ListEntries::kMaxTiny) {
      build_tree(index, values, id);
      return;
    }
    auto at = tiny->elems.begin() + static_cast<std::ptrdiff_t>(index);
    for (size_t k = 0; k < values.size(); ++k, ++at) {
      at = tiny->elems.insert(at, Elem{values[k], unit_id(id, k)});
    }
    rebuild_tiny_child_index();
    return;
  }
  TreeForm& t = std::get<TreeForm>(entries_.repr);
  std::optional<btree::LeafHandle> prev;
  for (size_t k = 0; k < values.size(); ++k) {
    Elem elem{values[k], unit_id(id, k)};
    btree::LeafHandle leaf;
    if (prev) {
      leaf = t.tree.insert_after(*prev, std::move(elem));
    } else if (index == n) {
      leaf = t.tree.push_back(std::move(elem));
    } else {
      leaf = t.tree.insert_before(leaf_at(t, index), std::move(elem));
    }
    if (const ContainerID* child = child_of(t.tree.get(leaf))) {
      t.child_index.insert_or_assign(*child, leaf);
    }
    prev = leaf;
  }
}

void ListState::build_tree(size_t index, std::span<const QuomValue> extra, IdFull id) {
  Tiny& tiny = std::get<Tiny>(entries_.repr);
  std::vector<Elem> elems;
  elems.reserve(tiny.elems.size() + extra.size());
  auto split = tiny.elems.begin() + static_cast<std::ptrdiff_t>(index);
  std::move(tiny.elems.begin(), split, std::back_inserter(elems));
  for (size_t k = 0; k < extra.size(); ++k) elems.push_back(Elem{extra[k], unit_id(id, k)});
  std::move(split, tiny.elems.end(), std::back_inserter(elems));

  TreeForm t{ListEntries::Tree::build(std::move(elems)), {}};
  for (auto it = t.tree.begin(); it != t.tree.end(); ++it) {
    if (const ContainerID* child = child_of(*it))
      t.child_index.insert_or_assign(*child, it.handle());
  }
  entries_.repr = std::move(t);
}

Elem ListState::delete_at(size_t index) {
  const size_t n = len();
  if (index >= n) {
    QUOM_PANIC(fmt::format("removal index (is {}) should be < len (is {})", index, n));
  }
  if (Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) {
    auto at = tiny->elems.begin() + static_cast<std::ptrdiff_t>(index);
    Elem out = std::move(*at);
    tiny->elems.erase(at);
    rebuild_tiny_child_index();
    return out;
  }
  TreeForm& t = std::get<TreeForm>(entries_.repr);
  Elem out = t.tree.remove(leaf_at(t, index));
  if (const ContainerID* child = child_of(out)) t.child_index.erase(*child);
  downgrade_tree_if_tiny();
  return out;
}

void ListState::delete_range(size_t start, size_t end) {
  check_range(start, end, len());
  if (start == end) return;
  if (Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) {
    tiny->elems.erase(tiny->elems.begin() + static_cast<std::ptrdiff_t>(start),
                      tiny->elems.begin() + static_cast<std::ptrdiff_t>(end));
    rebuild_tiny_child_index();
    return;
  }
  if (end - start == 1) {
    delete_at(start);
    return;
  }
  TreeForm& t = std::get<TreeForm>(entries_.repr);
  const btree::LeafHandle first = leaf_at(t, start);
  const btree::LeafHandle last = leaf_at(t, end - 1);
  t.tree.drain_leaves(first, last, [&](Elem&& elem) {
    if (const ContainerID* child = child_of(elem)) t.child_index.erase(*child);
  });
  downgrade_tree_if_tiny();
}

void ListState::downgrade_tree_if_tiny() {
  TreeForm* t = std::get_if<TreeForm>(&entries_.repr);
  if (t == nullptr || t->tree.root_cache().len > ListEntries::kMaxTiny) return;
  Tiny tiny;
  if (std::optional<btree::LeafHandle> first = t->tree.first_leaf()) {
    t->tree.drain_leaves(*first, *t->tree.last_leaf(),
                         [&](Elem&& elem) { tiny.elems.push_back(std::move(elem)); });
  }
  entries_.repr = std::move(tiny);
  rebuild_tiny_child_index();
}

void ListState::rebuild_tiny_child_index() {
  Tiny* tiny = std::get_if<Tiny>(&entries_.repr);
  if (tiny == nullptr) return;
  tiny->child_index.clear();
  for (size_t i = 0; i < tiny->elems.size(); ++i) {
    if (const ContainerID* child = child_of(tiny->elems[i])) {
      tiny->child_index.insert_or_assign(*child, static_cast<uint32_t>(i));
    }
  }
}

bool ListState::contains_child_container(const ContainerID& id) const {
  if (const Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) {
    auto it = tiny->child_index.find(id);
    if (it == tiny->child_index.end() || it->second >= tiny->elems.size()) return false;
    const ContainerID* child = child_of(tiny->elems[it->second]);
    return child != nullptr && *child == id;
  }
  const TreeForm& t = std::get<TreeForm>(entries_.repr);
  auto it = t.child_index.find(id);
  return it != t.child_index.end() && t.tree.contains(it->second);
}

std::optional<size_t> ListState::get_child_container_index(const ContainerID& id) const {
  if (const Tiny* tiny = std::get_if<Tiny>(&entries_.repr)) {
    auto it = tiny->child_index.find(id);
    if (it == tiny->child_index.end() || it->second >= tiny->elems.size()) return std::nullopt;
    return it->second;
  }
  const TreeForm& t = std::get<TreeForm>(entries_.repr);
  auto it = t.child_index.find(id);
  if (it == t.child_index.end() || !t.tree.contains(it->second)) return std::nullopt;
  return t.tree.prefix_sum(it->second).len;
}

QuomList ListState::to_vec() const {
  QuomList out;
  out.reserve(len());
  for (const Elem& elem : entries_) out.push_back(elem.v);
  return out;
}

}  // namespace quom
