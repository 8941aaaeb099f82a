#include "quom-internal/state/movable_list_inner.h"

#include <sstream>

#include <fmt/format.h>

namespace quom::movable_list {

namespace {

const ContainerID* container_of(const QuomValue& v) {
  return v.get_if<ContainerID>();
}

}  // namespace

std::string debug_string(const ListItem& item) {
  const std::optional<CompactIdLp> by = item.pointed_by.get();
  return fmt::format("ListItem {{ pointed_by: {}, id: {} }}",
                     by ? "Some(" + quom::debug_string(*by) + ")" : std::string("None"),
                     quom::debug_string(item.id));
}

std::string debug_string(const Cache& cache) {
  return fmt::format("Cache {{ include_dead_len: {}, user_len: {} }}", cache.include_dead_len,
                     cache.user_len);
}

std::string debug_string(const Element& elem) {
  return fmt::format("Element {{ value: {}, value_id: {}, pos: {} }}",
                     quom::debug_string(elem.value), quom::debug_string(elem.value_id),
                     quom::debug_string(elem.pos));
}

std::ostream& operator<<(std::ostream& os, const ListItem& item) {
  return os << debug_string(item);
}

std::ostream& operator<<(std::ostream& os, const Element& elem) {
  return os << debug_string(elem);
}

const Element* InnerState::element(CompactIdLp id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : &it->second;
}

std::optional<btree::LeafHandle> InnerState::item_leaf(IdLp id) const {
  auto it = item_index_.find(id);
  if (it == item_index_.end()) return std::nullopt;
  return it->second;
}

std::optional<btree::LeafHandle> InnerState::leaf_at(size_t pos, bool visible) const {
  std::optional<btree::QueryResult> at;
  if (visible) {
    VisiblePosFinder finder(pos);
    at = items_.query(finder);
  } else {
    OpPosFinder finder(pos);
    at = items_.query(finder);
  }
  if (!at || !at->found) return std::nullopt;
  return at->cursor.leaf;
}

void InnerState::push_inner(IdFull item_id,
                            std::optional<std::pair<CompactIdLp, Element>> element) {
  ListItem item{{}, item_id};
  if (element) item.pointed_by = element->first;
  item_index_.insert_or_assign(item_id.idlp(), items_.push_back(item));
  if (!element) return;
  auto& [id, elem] = *element;
  elem.pos = item_id.idlp();
  if (const ContainerID* child = container_of(elem.value))
    child_index_.insert_or_assign(*child, id);
  elements_.insert_or_assign(id, std::move(elem));
}

btree::LeafHandle InnerState::insert_list_item(size_t op_pos, IdFull item_id) {
  const size_t len = include_dead_len();
  if (op_pos > len) {
    QUOM_PANIC(fmt::format("movable list item inserted at {} but the list has {}", op_pos, len));
  }
  ListItem item{{}, item_id};
  const btree::LeafHandle leaf =
      op_pos == len ? items_.push_back(item) : items_.insert_before(*leaf_at(op_pos, false), item);
  item_index_.insert_or_assign(item_id.idlp(), leaf);
  return leaf;
}

std::optional<QuomValue> InnerState::update_value(CompactIdLp elem, QuomValue value,
                                                  IdLp value_id) {
  if (const ContainerID* child = container_of(value)) child_index_.insert_or_assign(*child, elem);
  auto it = elements_.find(elem);
  if (it == elements_.end()) {
    elements_.emplace(elem, Element{std::move(value), value_id, kNoneIdLp});
    return std::nullopt;
  }
  Element& e = it->second;
  if (const ContainerID* old = container_of(e.value); old != nullptr && !(e.value == value)) {
    child_index_.erase(*old);
  }
  std::optional<QuomValue> replaced(std::move(e.value));
  e.value = std::move(value);
  e.value_id = value_id;
  return replaced;
}

PosChange InnerState::update_pos(CompactIdLp elem, IdLp new_pos, bool remove_old_item) {
  PosChange change;
  IdLp old_pos = kNoneIdLp;
  auto it = elements_.find(elem);
  if (it == elements_.end()) {
    elements_.emplace(elem, Element{QuomValue(), kNoneIdLp, new_pos});
  } else {
    if (it->second.pos == new_pos) return change;
    old_pos = it->second.pos;
    it->second.pos = new_pos;
  }

  if (std::optional<btree::LeafHandle> leaf = item_leaf(new_pos)) {
    items_.update_leaf(*leaf, [&](ListItem& item) {
      change.was_dead = !item.is_alive();
      item.pointed_by = elem;
    });
    change.new_leaf = *leaf;
  }
  if (old_pos == kNoneIdLp) return change;

  auto old = item_index_.find(old_pos);
  if (remove_old_item) {
    if (old == item_index_.end()) {
      QUOM_PANIC(fmt::format("the old item {} of a moved element is not in the list",
                             quom::debug_string(old_pos)));
    }
    const btree::LeafHandle leaf = old->second;
    item_index_.erase(old);
    const ListItem removed = items_.remove(leaf);
    QUOM_CHECK(removed.pointed_by == OptCompactIdLp(elem));
    return change;
  }
  if (old != item_index_.end()) {
    items_.update_leaf(old->second, [](ListItem& item) { item.pointed_by = OptCompactIdLp(); });
    change.old_leaf = old->second;
  }
  return change;
}

EventPos InnerState::convert_update_to_event_pos(const PosChange& change) const {
  EventPos out;
  std::optional<size_t> old_index;
  if (change.old_leaf) old_index = get_index_of(*change.old_leaf, true);
  out.del = old_index;
  if (change.was_dead) {
    // The event inserts before it deletes: an old place before the new one is still counted.
    size_t at = get_index_of(*change.new_leaf, true);
    if (old_index && *old_index < at) ++at;
    out.insert = at;
    out.became_visible = true;
  }
  return out;
}

size_t InnerState::get_index_of(btree::LeafHandle leaf, bool visible) const {
  const auto n = visible ? items_.prefix_sum(leaf, &Cache::user_len)
                         : items_.prefix_sum(leaf, &Cache::include_dead_len);
  return static_cast<size_t>(n);
}

std::optional<size_t> InnerState::get_child_index(const ContainerID& id) const {
  auto child = child_index_.find(id);
  if (child == child_index_.end()) return std::nullopt;
  const Element* elem = element(child->second);
  if (elem == nullptr) return std::nullopt;
  const ContainerID* held = container_of(elem->value);
  if (held == nullptr || !(*held == id)) return std::nullopt;
  const std::optional<btree::LeafHandle> leaf = item_leaf(elem->pos);
  if (!leaf) return std::nullopt;
  QUOM_CHECK(items_.get(*leaf).pointed_by == OptCompactIdLp(child->second));
  return get_index_of(*leaf, true);
}

void InnerState::check_invariants() const {
  items_.check_invariants();
  QUOM_CHECK(item_index_.size() == items_.size());
  size_t alive = 0;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    const std::optional<btree::LeafHandle> leaf = item_leaf(it->id.idlp());
    QUOM_CHECK(leaf && *leaf == it.handle());
    if (std::optional<CompactIdLp> by = it->pointed_by.get()) {
      ++alive;
      const Element* elem = element(*by);
      QUOM_CHECK(elem != nullptr);
      QUOM_CHECK(elem->pos == it->id.idlp());
    }
  }
  QUOM_CHECK(alive == user_len());
  for (const auto& [id, elem] : elements_) {
    if (std::optional<btree::LeafHandle> leaf = item_leaf(elem.pos)) {
      QUOM_CHECK(items_.get(*leaf).pointed_by == OptCompactIdLp(id));
    }
    if (const ContainerID* child = container_of(elem.value)) {
      auto entry = child_index_.find(*child);
      QUOM_CHECK(entry != child_index_.end() && entry->second == id);
    }
  }
}

}  // namespace quom::movable_list
