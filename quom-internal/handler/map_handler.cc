// MapHandler's edits and reads, and the map's step of attach.
#include <string>
#include <utility>

#include "quom-common/mergeable.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

QuomError map_misuse_detached() {
  return QuomError::MisuseDetachedContainer{"inner_state"};
}

// One map set of `key` (none deletes it) with its hint.
Result<void, QuomError> apply_map_set(Transaction& txn, const BasicHandler& a, std::string_view key,
                                      std::optional<QuomValue> value) {
  return txn.apply_local_op(a.idx, MapSet{InternalString(key), std::move(value)},
                            EventHint::MapRun{}, a.doc);
}

// The stored value under `key`, a mergeable-child marker for this map and key read as its child.
std::optional<QuomValue> attached_get(const BasicHandler& a, std::string_view key) {
  std::optional<QuomValue> v = a.doc.inner()->state->lock()->store.map_get(a.idx, key);
  if (!v) return std::nullopt;
  if (std::optional<ContainerType> kind = parse_mergeable_marker(a.id, key, *v)) {
    return QuomValue(ContainerID::new_mergeable(a.id, key, *kind));
  }
  return v;
}

Result<void, QuomError> insert_checked(const MapHandler& map, std::string_view key, QuomValue value,
                                       bool skip_equal) {
  if (auto* local = map.inner.detached()) {
    QUOM_TRY(handler::ensure_no_regular_container_value(value));
    auto entries = local->lock();
    entries->entries.insert_or_assign(std::string(key), ValueOrHandler(std::move(value)));
    return {};
  }
  return handler::run_in_txn(map.attached()->doc, [&](Transaction& txn) -> Result<void, QuomError> {
    if (skip_equal) return map.insert_with_txn(txn, key, value);
    QUOM_TRY(handler::ensure_no_regular_container_value(value));
    return apply_map_set(txn, *map.attached(), key, value);
  });
}

// Refuses the sets when any value holds a container.
Result<void, QuomError> ensure_plain_values(const std::vector<MapSet>& sets) {
  for (const MapSet& set : sets) {
    if (set.value) QUOM_TRY(handler::ensure_no_regular_container_value(*set.value));
  }
  return {};
}

}  // namespace

MapHandler MapHandler::new_detached() {
  return MapHandler{MaybeDetached<DetachedMap>::new_detached()};
}

Result<void, QuomError> MapHandler::insert(std::string_view key, QuomValue value) const {
  return insert_checked(*this, key, std::move(value), true);
}

Result<void, QuomError> MapHandler::insert_without_skipping(std::string_view key,
                                                            QuomValue value) const {
  return insert_checked(*this, key, std::move(value), false);
}

Result<void, QuomError> MapHandler::insert_with_txn(Transaction& txn, std::string_view key,
                                                    const QuomValue& value) const {
  QUOM_TRY(handler::ensure_no_regular_container_value(value));
  if (std::optional<QuomValue> old = get(key); old && *old == value) return {};
  const BasicHandler* a = attached();
  if (a == nullptr) return err(map_misuse_detached());
  return apply_map_set(txn, *a, key, value);
}

Result<void, QuomError> MapHandler::set_all(std::vector<MapSet> sets) const {
  if (auto* local = inner.detached()) {
    QUOM_TRY(ensure_plain_values(sets));
    auto entries = local->lock();
    for (MapSet& set : sets) {
      std::string key(set.key.str());
      if (set.value) {
        entries->entries.insert_or_assign(std::move(key), ValueOrHandler(*std::move(set.value)));
      } else if (auto it = entries->entries.find(key); it != entries->entries.end()) {
        entries->entries.erase(it);
      }
    }
    return {};
  }
  return handler::run_in_txn(
      attached()->doc, [&](Transaction& txn) { return set_all_with_txn(txn, std::move(sets)); });
}

Result<void, QuomError> MapHandler::set_all_with_txn(Transaction& txn,
                                                     std::vector<MapSet> sets) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(map_misuse_detached());
  QUOM_TRY(ensure_plain_values(sets));
  return txn.apply_local_map_sets(a->idx, a->doc, std::move(sets));
}

Result<Handler, QuomError> MapHandler::insert_container(std::string_view key,
                                                        const Handler& child) const {
  if (auto* local = inner.detached()) {
    QUOM_TRY(handler::ensure_no_detached_cycle(local, child));
    local->lock()->entries.insert_or_assign(std::string(key), ValueOrHandler(child));
    return child;
  }
  return handler::run_in_txn(attached()->doc, [&](Transaction& txn) {
    return insert_container_with_txn(txn, key, child);
  });
}

Result<Handler, QuomError> MapHandler::insert_container_with_txn(Transaction& txn,
                                                                 std::string_view key,
                                                                 const Handler& child) const {
  const BasicHandler* a = attached();
  return handler::insert_child_with_txn(txn, a, "inner_state", child, [&](const ContainerID& id) {
    return apply_map_set(txn, *a, key, QuomValue(id));
  });
}

Result<void, QuomError> MapHandler::delete_(std::string_view key) const {
  if (auto* local = inner.detached()) {
    auto entries = local->lock();
    if (auto it = entries->entries.find(key); it != entries->entries.end()) {
      entries->entries.erase(it);
    }
    return {};
  }
  return handler::run_in_txn(attached()->doc,
                             [&](Transaction& txn) { return delete_with_txn(txn, key); });
}

Result<void, QuomError> MapHandler::delete_with_txn(Transaction& txn, std::string_view key) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(map_misuse_detached());
  return apply_map_set(txn, *a, key, std::nullopt);
}

std::optional<QuomValue> MapHandler::get(std::string_view key) const {
  if (auto* local = inner.detached()) {
    auto entries = local->lock();
    auto it = entries->entries.find(key);
    if (it == entries->entries.end()) return std::nullopt;
    return it->second.to_value();
  }
  return attached_get(*attached(), key);
}

std::optional<ValueOrHandler> MapHandler::get_(std::string_view key) const {
  if (auto* local = inner.detached()) {
    auto entries = local->lock();
    auto it = entries->entries.find(key);
    if (it == entries->entries.end()) return std::nullopt;
    return it->second;
  }
  std::optional<QuomValue> v = attached_get(*attached(), key);
  if (!v) return std::nullopt;
  return ValueOrHandler::from_value(std::move(*v), attached()->doc.inner());
}

void MapHandler::for_each(
    const std::function<void(const std::string&, const ValueOrHandler&)>& f) const {
  if (auto* local = inner.detached()) {
    std::vector<std::pair<std::string, ValueOrHandler>> copy;
    {
      auto entries = local->lock();
      for (const auto& [key, e] : entries->entries) copy.emplace_back(key, e);
    }
    for (const auto& [key, e] : copy) f(key, e);
    return;
  }
  const BasicHandler& a = *attached();
  std::vector<std::pair<InternalString, QuomValue>> entries =
      a.doc.inner()->state->lock()->get_map_entries(a.idx);
  for (auto& [key, v] : entries) {
    const std::string k(key.str());
    if (std::optional<ContainerType> kind = parse_mergeable_marker(a.id, k, v)) {
      v = QuomValue(ContainerID::new_mergeable(a.id, k, *kind));
    }
    f(k, ValueOrHandler::from_value(std::move(v), a.doc.inner()));
  }
}

}  // namespace quom
