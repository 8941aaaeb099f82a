// The ordered model of a movable list's touched elements, and the replay of one piece on it.
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/undo/movable_list_internal.h"

namespace quom::undo::movable_list {
namespace {

const char kNoKey[] = "called `Option::unwrap()` on a `None` value";

void add_container(const QuomValue& value, std::unordered_set<ContainerID>& to) {
  if (const ContainerID* id = value.get_if<ContainerID>()) to.insert(*id);
}

std::unordered_map<CompactIdLp, const Element*> by_id(const Snapshot& snap) {
  std::unordered_map<CompactIdLp, const Element*> out;
  out.reserve(snap.elements.size());
  for (const Element& e : snap.elements) out.emplace(e.id, &e);
  return out;
}

}  // namespace

Model Model::create(std::vector<Element> elements) {
  Model model;
  std::optional<std::vector<FractionalIndex>> keys =
      FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, elements.size());
  if (!keys) QUOM_PANIC(kNoKey);
  for (size_t i = 0; i < elements.size(); ++i) {
    model.order.emplace((*keys)[i], std::move(elements[i]));
  }
  model.keys.reserve(model.order.size());
  for (const auto& [key, element] : model.order) model.keys.insert_or_assign(element.id, key);
  return model;
}

std::optional<Element> Model::remove(CompactIdLp id) {
  auto key = keys.find(id);
  if (key == keys.end()) return std::nullopt;
  auto at = order.find(key->second);
  keys.erase(key);
  if (at == order.end()) QUOM_PANIC("undo model element missing");
  Element element = std::move(at->second);
  order.erase(at);
  return element;
}

std::vector<Element> Model::elements() const {
  std::vector<Element> out;
  out.reserve(order.size());
  for (const auto& [key, element] : order) out.push_back(element);
  return out;
}

void Model::undo(const Inverse& inverse, const ElementRemap& elements,
                 const ContainerRemap& containers, std::vector<Edit>& edits,
                 NativePreflight& preflight) {
  const Snapshot& before = inverse.before;
  const Snapshot& after = inverse.after;
  const auto before_by_id = by_id(before);
  const auto after_by_id = by_id(after);
  auto resolve = [&](CompactIdLp id) { return remap_element(id, elements); };
  auto in_model = [&](CompactIdLp r) { return keys.contains(r); };

  // 1. What the piece created goes.
  for (const Element& a : after.elements) {
    if (!after.ids.contains(a.id) || before_by_id.contains(a.id)) continue;
    const CompactIdLp r = resolve(a.id);
    if (std::optional<Element> removed = remove(r)) {
      edits.emplace_back(Edit::Delete{r});
      add_container(removed->value, preflight.removed);
    }
  }

  // 2. Elements the piece moved (still in the model) or deleted (not in it).
  std::unordered_set<CompactIdLp> targets;
  for (const Element& b : before.elements) {
    if (!before.ids.contains(b.id)) continue;
    const CompactIdLp r = resolve(b.id);
    auto a = after_by_id.find(b.id);
    if (a != after_by_id.end() ? a->second->pos != b.pos && in_model(r) : !in_model(r)) {
      targets.insert(r);
    }
  }

  // 3. Each position's nearest later element that stays where it is.
  std::vector<std::optional<CompactIdLp>> right(before.elements.size());
  std::optional<CompactIdLp> nearest;
  for (size_t i = before.elements.size(); i-- > 0;) {
    right[i] = nearest;
    const CompactIdLp r = resolve(before.elements[i].id);
    if (!targets.contains(r) && in_model(r)) nearest = r;
  }

  // 4. Place the targets after the last element seen, restore changed values.
  std::optional<CompactIdLp> prev;
  for (size_t i = 0; i < before.elements.size(); ++i) {
    const Element& b = before.elements[i];
    const CompactIdLp r = resolve(b.id);
    const bool in_scope = before.ids.contains(b.id);
    auto a = after_by_id.find(b.id);
    const bool kept = a != after_by_id.end();
    if (in_scope && targets.contains(r)) {
      std::optional<QuomValue> value;
      if (!kept) value = remap_value(b.value, containers);
      std::optional<Element> element = remove(r);
      if (!element) element = Element{value.value_or(QuomValue()), r, b.index, b.pos, b.value_id};
      if (value) add_container(*value, preflight.created);

      std::optional<FractionalIndex> lower;
      std::optional<FractionalIndex> upper;
      if (prev && keys.contains(*prev)) {
        lower = keys.at(*prev);
        auto next = order.upper_bound(*lower);
        if (next != order.end()) upper = next->first;
      } else if (right[i] && keys.contains(*right[i])) {
        upper = keys.at(*right[i]);
        auto at = order.lower_bound(*upper);
        if (at != order.begin()) lower = std::prev(at)->first;
      } else if (!order.empty()) {
        upper = order.begin()->first;
      }
      std::optional<FractionalIndex> key = FractionalIndex::new_index(lower, upper);
      if (!key) QUOM_PANIC(kNoKey);
      if (!keys.emplace(element->id, *key).second) {
        QUOM_PANIC("assertion failed: self.keys.insert(element.id, key.clone()).is_none()");
      }
      if (!order.emplace(*key, std::move(*element)).second) {
        QUOM_PANIC("assertion failed: self.order.insert(key, element).is_none()");
      }
      edits.emplace_back(Edit::Place{std::move(value), r, prev, right[i]});
    }
    if (in_scope && kept && a->second->value_id != b.value_id && in_model(r)) {
      QuomValue v = remap_value(b.value, containers);
      auto at = order.find(keys.at(r));
      if (at == order.end()) QUOM_PANIC("undo model element missing");
      Element& element = at->second;
      if (v != element.value) {
        add_container(element.value, preflight.removed);
        add_container(v, preflight.created);
      }
      element.value = v;
      element.value_id = b.value_id;
      edits.emplace_back(Edit::Set{std::move(v), r});
    }
    if (in_model(r)) prev = r;
  }
}

}  // namespace quom::undo::movable_list
