#include "quom-internal/state/tree_children.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {

namespace {

using KeyRef = ChildKeyRef;

std::strong_ordering compare(const KeyRef& a, const KeyRef& b) {
  const std::span<const uint8_t> x(a.data, a.size);
  const std::span<const uint8_t> y(b.data, b.size);
  if (auto c = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
      c != 0) {
    return c;
  }
  if (auto c = a.lamport <=> b.lamport; c != 0) return c;
  return a.peer <=> b.peer;
}

// The key query: at each level, the last child whose first key is at or before the key, or the
// child after it when the key lies beyond that child's last key. At the leaf it records how the
// key compares with the leaf's.
class KeyFinder {
 public:
  explicit KeyFinder(KeyRef key) : key_(key) {}

  btree::ChildPick pick_child(std::span<const ChildTree::Cache> caches) {
    // The first child whose first key is after the key; the one before it starts at or before.
    const auto after = std::partition_point(
        caches.begin(), caches.end(),
        [&](const ChildTree::Cache& c) { return compare(c.first, key_) <= 0; });
    size_t i = after == caches.begin() ? 0 : static_cast<size_t>(after - caches.begin()) - 1;
    if (i + 1 < caches.size() && compare(key_, caches[i].last) > 0) ++i;
    return {i, true};
  }

  btree::LeafPick pick_offset(const TreeChild& leaf) {
    order_ = compare(key_, KeyRef::of(leaf.pos));
    return {0, true};
  }

  // The key against the leaf the descent reached.
  std::strong_ordering order() const { return order_; }

 private:
  KeyRef key_;
  std::strong_ordering order_ = std::strong_ordering::equal;
};

using Vector = std::vector<TreeChild>;
using TreePtr = std::unique_ptr<ChildTree>;

}  // namespace

std::string debug_string(const NodePosition& pos) {
  return fmt::format("NodePosition {{ position: {}, idlp: {} }}", pos.position.debug_string(),
                     debug_string(pos.idlp));
}

std::string debug_string(const TreeChild& child) {
  return fmt::format("Elem {{ pos: {}, id: {} }}", debug_string(child.pos), debug_string(child.id));
}

std::ostream& operator<<(std::ostream& os, const NodePosition& pos) {
  return os << debug_string(pos);
}

std::ostream& operator<<(std::ostream& os, const TreeChild& child) {
  return os << debug_string(child);
}

// ---- ChildTree
// -----------------------------------------------------------------------------------

ChildKeyRef ChildKeyRef::of(const NodePosition& pos) {
  const BytesView b = pos.position.bytes();
  return {b.data(), static_cast<uint32_t>(b.size()), pos.idlp.lamport, pos.idlp.peer};
}

ChildTree::ChildTree(std::vector<TreeChild> children) {
  std::vector<TreeID> ids;
  ids.reserve(children.size());
  for (const TreeChild& c : children) ids.push_back(c.id);
  tree_ = Tree::build(std::move(children));
  id_to_leaf_.reserve(ids.size());
  size_t i = 0;
  for (auto it = tree_.begin(); it != tree_.end(); ++it) id_to_leaf_.emplace(ids[i++], it.handle());
}

const TreeChild* ChildTree::get_elem_at(size_t index) const {
  if (index >= size()) return nullptr;
  btree::PrefixFinder<ChildTreeTrait, &Cache::len> finder(index);
  const std::optional<btree::QueryResult> at = tree_.query(finder);
  return &tree_.get(at->cursor.leaf);
}

std::optional<size_t> ChildTree::get_index(TreeID id) const {
  const auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return std::nullopt;
  return tree_.prefix_sum(it->second, &Cache::len);
}

void ChildTree::insert_child(NodePosition pos, TreeID id) {
  btree::LeafHandle leaf;
  if (tree_.empty()) {
    leaf = tree_.push_back({std::move(pos), id});
  } else {
    KeyFinder finder(KeyRef::of(pos));
    const btree::QueryResult at = *tree_.query(finder);
    if (finder.order() == 0) QUOM_PANIC("two tree children with the same position key");
    leaf = finder.order() < 0 ? tree_.insert_before(at.cursor.leaf, {std::move(pos), id})
                              : tree_.insert_after(at.cursor.leaf, {std::move(pos), id});
  }
  id_to_leaf_.insert_or_assign(id, leaf);
}

void ChildTree::push_child(NodePosition pos, TreeID id) {
  id_to_leaf_.insert_or_assign(id, tree_.push_back({std::move(pos), id}));
}

bool ChildTree::delete_child(TreeID id) {
  const auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return false;
  tree_.remove(it->second);
  id_to_leaf_.erase(it);
  return true;
}

void ChildTree::check_invariants() const {
  tree_.check_invariants();
  if (id_to_leaf_.size() != tree_.size()) QUOM_PANIC("child tree id map has a wrong size");
  const TreeChild* prev = nullptr;
  for (auto it = tree_.begin(); it != tree_.end(); ++it) {
    if (prev != nullptr && !(prev->pos < it->pos)) QUOM_PANIC("child tree keys out of order");
    const auto found = id_to_leaf_.find(it->id);
    if (found == id_to_leaf_.end() || found->second != it.handle()) {
      QUOM_PANIC("child tree id map names a wrong leaf");
    }
    prev = &*it;
  }
}

// ---- NodeChildren
// --------------------------------------------------------------------------------

NodeChildren::NodeChildren(const NodeChildren& other) {
  *this = other;
}

NodeChildren& NodeChildren::operator=(const NodeChildren& other) {
  if (this == &other) return *this;
  if (const auto* v = std::get_if<Vector>(&other.repr_)) {
    repr_ = *v;
  } else {
    repr_ = std::make_unique<ChildTree>(*std::get<TreePtr>(other.repr_));
  }
  return *this;
}

size_t NodeChildren::size() const {
  if (const auto* v = std::get_if<Vector>(&repr_)) return v->size();
  return std::get<TreePtr>(repr_)->size();
}

std::optional<size_t> NodeChildren::get_index(TreeID id) const {
  if (const auto* v = std::get_if<Vector>(&repr_)) {
    const auto it =
        std::find_if(v->begin(), v->end(), [&](const TreeChild& c) { return c.id == id; });
    if (it == v->end()) return std::nullopt;
    return static_cast<size_t>(it - v->begin());
  }
  return std::get<TreePtr>(repr_)->get_index(id);
}

const TreeChild* NodeChildren::get_elem_at(size_t index) const {
  if (const auto* v = std::get_if<Vector>(&repr_))
    return index < v->size() ? &(*v)[index] : nullptr;
  return std::get<TreePtr>(repr_)->get_elem_at(index);
}

void NodeChildren::insert_child(NodePosition pos, TreeID id) {
  if (auto* v = std::get_if<Vector>(&repr_)) {
    if (v->size() < kMaxVector) {
      const auto at =
          std::lower_bound(v->begin(), v->end(), pos,
                           [](const TreeChild& c, const NodePosition& p) { return c.pos < p; });
      if (at != v->end() && at->pos == pos)
        QUOM_PANIC("two tree children with the same position key");
      v->insert(at, TreeChild{std::move(pos), id});
      return;
    }
    upgrade();
  }
  std::get<TreePtr>(repr_)->insert_child(std::move(pos), id);
}

void NodeChildren::push_child_in_order(NodePosition pos, TreeID id) {
  if (auto* v = std::get_if<Vector>(&repr_)) {
    if (!v->empty() && !(v->back().pos < pos)) QUOM_PANIC("tree children pushed out of order");
    if (v->size() < kMaxVector) {
      v->push_back(TreeChild{std::move(pos), id});
      return;
    }
    upgrade();
  }
  std::get<TreePtr>(repr_)->push_child(std::move(pos), id);
}

void NodeChildren::delete_child(TreeID id) {
  if (auto* v = std::get_if<Vector>(&repr_)) {
    const auto it =
        std::find_if(v->begin(), v->end(), [&](const TreeChild& c) { return c.id == id; });
    if (it != v->end()) v->erase(it);
    return;
  }
  std::get<TreePtr>(repr_)->delete_child(id);
}

void NodeChildren::upgrade() {
  auto* v = std::get_if<Vector>(&repr_);
  if (v == nullptr) return;
  auto tree = std::make_unique<ChildTree>(std::move(*v));
  repr_ = std::move(tree);
}

}  // namespace quom
