// apply_diff and its map and tree helpers.
#include "quom-internal/handler/apply_diff.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/handler/movable_list_apply_delta.h"
#include "quom-internal/handler/remap_chain.h"
#include "quom-internal/handler/text_delta.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"

namespace quom::handler {
namespace {

QuomError wrong_diff(const char* kind) {
  return QuomError::DecodeError{std::string("Invalid diff type for ") + kind + " container"};
}

// The child container an entry names: a handle's id or a Container value.
std::optional<ContainerID> child_of(const ValueOrHandler& v) {
  if (const Handler* h = v.as_handler()) return h->id();
  if (const ContainerID* id = v.as_value()->get_if<ContainerID>()) return *id;
  return std::nullopt;
}

std::optional<QuomMap> attributes_of(const delta::TextMeta& meta) {
  if (meta.map.empty()) return std::nullopt;
  return meta.map;
}

Result<void, QuomError> apply_map(const MapHandler& map, const MapDiff& diff, ContainerRemap& remap,
                                  std::unordered_set<ContainerID>& reattached) {
  for (const auto& [key, entry] : diff.updated) {
    if (!entry.value) {
      QUOM_TRY(map.delete_(key.str()));
    } else if (std::optional<ContainerID> child = child_of(*entry.value)) {
      QUOM_TRY(apply_map_container_diff_value(map, key.str(), *child, remap, reattached));
    } else {
      QUOM_TRY(map.insert_without_skipping(key.str(), *entry.value->as_value()));
    }
  }
  return {};
}

Result<void, QuomError> apply_list(const ListHandler& list, const ListDiff& diff,
                                   ContainerRemap& remap) {
  const BasicHandler* a = list.attached();
  if (a == nullptr) QUOM_PANIC("not implemented");
  size_t pos = 0;
  for (const ListDiff::Item& item : diff) {
    if (const auto* r = item.as_retain()) {
      pos += r->len;
      continue;
    }
    const auto* rep = item.as_replace();
    if (rep->del > 0) QUOM_TRY(list.delete_(pos, rep->del));
    for (const ValueOrHandler& v : rep->value) {
      if (std::optional<ContainerID> old = child_of(v)) {
        Handler fresh = QUOM_TRY(Handler::new_unattached(old->container_type()));
        Handler child = QUOM_TRY(list.insert_container(pos, fresh));
        record_recreated_child(*old, child.id(), remap);
      } else {
        QUOM_TRY(run_in_txn(a->doc, [&](Transaction& txn) {
          return list.insert_with_txn(txn, pos, *v.as_value());
        }));
      }
      ++pos;
    }
  }
  return {};
}

// Empties a container through its handle. A movable list's kept child is cleared so that the
// whole state its batch brings (every child an event shows comes with all its content) rebuilds
// it rather than adding to what it holds.
Result<void, QuomError> clear_kept_child(const Handler& h) {
  if (const auto* text = h.get_if<TextHandler>()) {
    const size_t len = text->len_unicode();
    if (len > 0) QUOM_TRY(text->delete_(0, len, richtext::PosType::kUnicode));
  } else if (const auto* map = h.get_if<MapHandler>()) {
    std::vector<std::string> keys;
    map->for_each([&](const std::string& key, const ValueOrHandler&) { keys.push_back(key); });
    for (const std::string& key : keys) QUOM_TRY(map->delete_(key));
  } else if (const auto* list = h.get_if<ListHandler>()) {
    if (const size_t len = list->len(); len > 0) QUOM_TRY(list->delete_(0, len));
  } else if (const auto* list = h.get_if<MovableListHandler>()) {
    if (const size_t len = list->len(); len > 0) QUOM_TRY(list->delete_(0, len));
  } else if (const auto* tree = h.get_if<TreeHandler>()) {
    for (const TreeID node : tree->children(TreeParentId::Root{}).value_or(std::vector<TreeID>{})) {
      QUOM_TRY(tree->delete_(node));
    }
  }
  return {};
}

Result<void, QuomError> apply_movable_list(const MovableListHandler& list, ListDiff diff,
                                           ContainerRemap& remap) {
  std::vector<ContainerID> kept;
  QUOM_TRY(list.apply_delta(std::move(diff), remap, &kept));
  const BasicHandler* a = list.attached();
  for (const ContainerID& child : kept) {
    QUOM_TRY(clear_kept_child(Handler::new_attached(child, a->doc)));
  }
  return {};
}

ContainerID meta_map_id(TreeID node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

Result<void, QuomError> apply_tree(const TreeHandler& tree, const TreeDiff& diff,
                                   ContainerRemap& remap) {
  for (const TreeDiffItem& item : diff.diff) {
    TreeID target = item.target;
    if (std::holds_alternative<TreeExternalDiff::Delete>(item.action.variant)) {
      remap_tree_id(target, remap);
      const bool deleted = QUOM_TRY(tree.is_node_deleted(target));
      if (!deleted) QUOM_TRY(tree.delete_(target));
      continue;
    }
    // Create and Move alike: the fractional position places the node, the indexes are unused.
    TreeParentId parent = TreeParentId::Root{};
    FractionalIndex position;
    if (const auto* c = std::get_if<TreeExternalDiff::Create>(&item.action.variant)) {
      parent = c->parent;
      position = c->position;
    } else {
      const auto& m = std::get<TreeExternalDiff::Move>(item.action.variant);
      parent = m.parent;
      position = m.position;
    }
    if (TreeID* p = std::get_if<TreeID>(&parent.variant)) remap_tree_id(*p, remap);
    remap_tree_id(target, remap);
    if (!tree.is_node_unexist(target)) {
      const bool deleted = QUOM_TRY(tree.is_node_deleted(target));
      if (!deleted) {
        QUOM_TRY(tree.move_at_with_target_for_apply_diff(parent, position, target));
        continue;
      }
    }
    const TreeID fresh = QUOM_TRY(tree.__internal__next_tree_id());
    const bool created =
        QUOM_TRY(tree.create_at_with_target_for_apply_diff(parent, position, fresh));
    if (created) record_recreated_child(meta_map_id(target), meta_map_id(fresh), remap);
  }
  return {};
}

}  // namespace

std::vector<TextDelta> text_diff_to_delta(const TextDiff& diff) {
  std::vector<TextDelta> delta;
  delta.reserve(diff.item_count());
  for (const TextDiff::Item& item : diff) {
    if (const auto* r = item.as_retain()) {
      delta.emplace_back(TextDelta::Retain{r->len, attributes_of(r->attr)});
      continue;
    }
    // The insertion goes before the deletion.
    const auto* rep = item.as_replace();
    if (rep->value.length() > 0) {
      delta.emplace_back(
          TextDelta::Insert{std::string(rep->value.text().bytes()), attributes_of(rep->attr)});
    }
    if (rep->del > 0) delta.emplace_back(TextDelta::Delete{rep->del});
  }
  return delta;
}

void record_recreated_child(const ContainerID& old_id, const ContainerID& new_id,
                            ContainerRemap& remap) {
  // An old id that an earlier revert already re-created lives under the end of its chain: the new
  // child replaces that one, so the chain is extended from there. Replacing the old id's entry
  // would leave the copy in between, and every step that names it, pointing at a child that is
  // gone (a step undone, redone and undone again re-creates a moved item's children each time).
  const ContainerID live = follow_remap_chain(remap, old_id).first;
  if (live == new_id) return;
  remap.insert_or_assign(live, new_id);
}

Result<void, QuomError> apply_map_container_diff_value(
    const MapHandler& map, std::string_view key, const ContainerID& old_child,
    ContainerRemap& remap, std::unordered_set<ContainerID>& reattached) {
  const ContainerType kind = old_child.container_type();
  if (old_child.is_mergeable()) {
    // A detached map's id is already Normal {18446744073709551615, 0, Map}.
    const ContainerID parent = map.id();
    ContainerID derived = ContainerID::new_mergeable(parent, key, kind);
    QUOM_TRY(map.insert_without_skipping(key, mergeable_marker(parent, key, kind)));
    reattached.insert(derived);
    record_recreated_child(old_child, derived, remap);
    return {};
  }
  Handler fresh = QUOM_TRY(Handler::new_unattached(kind));
  const BasicHandler* a = map.attached();
  if (a == nullptr) {
    Handler stored = QUOM_TRY(map.insert_container(key, fresh));
    record_recreated_child(old_child, stored.id(), remap);
    return {};
  }
  Handler child = QUOM_TRY(run_in_txn(
      a->doc, [&](Transaction& txn) { return map.insert_container_with_txn(txn, key, fresh); }));
  record_recreated_child(old_child, child.id(), remap);
  return {};
}

void remap_tree_id(TreeID& id, const ContainerRemap& remap) {
  if (remap.empty()) return;
  const auto [cur, followed] =
      follow_remap_chain(remap, ContainerID::new_normal(id.id(), ContainerType::Map));
  if (!followed) return;
  const ContainerID::Normal* n = cur.as_normal();
  if (n == nullptr) QUOM_PANIC("internal error: entered unreachable code");
  id = TreeID{n->peer, n->counter};
}

Result<void, QuomError> apply_diff(const Handler& h, Diff diff, ContainerRemap& remap,
                                   std::unordered_set<ContainerID>& reattached) {
  if (const auto* text = h.get_if<TextHandler>()) {
    const TextDiff* d = diff.as_text();
    if (d == nullptr) return err(wrong_diff("text"));
    return text->apply_delta(text_diff_to_delta(*d));
  }
  if (const auto* map = h.get_if<MapHandler>()) {
    const MapDiff* d = diff.as_map();
    if (d == nullptr) return err(wrong_diff("map"));
    return apply_map(*map, *d, remap, reattached);
  }
  if (const auto* list = h.get_if<ListHandler>()) {
    const ListDiff* d = diff.as_list();
    if (d == nullptr) return err(wrong_diff("list"));
    return apply_list(*list, *d, remap);
  }
  if (const auto* list = h.get_if<MovableListHandler>()) {
    ListDiff* d = std::get_if<ListDiff>(&diff.variant);
    if (d == nullptr) return err(wrong_diff("movable list"));
    return apply_movable_list(*list, std::move(*d), remap);
  }
  if (const auto* tree = h.get_if<TreeHandler>()) {
    const TreeDiff* d = diff.as_tree();
    if (d == nullptr) return err(wrong_diff("tree"));
    return apply_tree(*tree, *d, remap);
  }
  return {};
}

}  // namespace quom::handler
