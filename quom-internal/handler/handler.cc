#include "quom-internal/handler/handler.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/tree_state.h"

namespace quom {

Handler Handler::new_attached(ContainerID id, const QuomDoc& doc) {
  const ContainerIdx idx = doc.inner()->arena.register_container(id);
  const ContainerType kind = id.container_type();
  BasicHandler basic{std::move(id), doc, idx};
  switch (kind.kind) {
    case ContainerType::Kind::Text:
      return TextHandler(std::move(basic));
    case ContainerType::Kind::Map:
      return MapHandler{std::move(basic)};
    case ContainerType::Kind::List:
      return ListHandler{std::move(basic)};
    case ContainerType::Kind::MovableList:
      return MovableListHandler{std::move(basic)};
    case ContainerType::Kind::Tree:
      return TreeHandler{std::move(basic)};
    case ContainerType::Kind::Unknown:
      break;
  }
  return UnknownHandler{std::move(basic)};
}

Result<Handler, QuomError> Handler::new_unattached(ContainerType kind) {
  switch (kind.kind) {
    case ContainerType::Kind::Text:
      return Handler(TextHandler::new_detached());
    case ContainerType::Kind::Map:
      return Handler(MapHandler{MaybeDetached<DetachedMap>::new_detached()});
    case ContainerType::Kind::List:
      return Handler(ListHandler{MaybeDetached<DetachedList>::new_detached()});
    case ContainerType::Kind::MovableList:
      return Handler(MovableListHandler{MaybeDetached<DetachedList>::new_detached()});
    case ContainerType::Kind::Tree:
      return Handler(TreeHandler{MaybeDetached<DetachedTree>::new_detached()});
    case ContainerType::Kind::Unknown:
      break;
  }
  return err(handler::unknown_container_creation_err(kind));
}

const BasicHandler* Handler::attached() const {
  return std::visit([](const auto& h) { return h.attached(); }, variant);
}

ContainerType Handler::kind() const {
  switch (variant.index()) {
    case 0:
      return ContainerType::Text;
    case 1:
      return ContainerType::Map;
    case 2:
      return ContainerType::List;
    case 3:
      return ContainerType::MovableList;
    case 4:
      return ContainerType::Tree;
    default:
      return std::get<UnknownHandler>(variant).inner.id.container_type();
  }
}

ContainerID Handler::id() const {
  if (const BasicHandler* a = attached()) return a->id;
  return detached_container_id(kind());
}

ContainerIdx Handler::idx() const {
  const BasicHandler* a = attached();
  if (a == nullptr) QUOM_PANIC("a detached handle has no container index");
  return a->idx;
}

const QuomDoc& Handler::doc() const {
  const BasicHandler* a = attached();
  if (a == nullptr) QUOM_PANIC("a detached handle has no document");
  return a->doc;
}

std::string debug_string(const Handler& h, bool pretty) {
  static constexpr const char* kVariant[] = {"Text",        "Map",  "List",
                                             "MovableList", "Tree", "Unknown"};
  static constexpr const char* kHandle[] = {"TextHandler", "MapHandler", "ListHandler",
                                            "MovableListHandler", "TreeHandler"};
  const size_t i = h.variant.index();
  std::string inner;
  const BasicHandler* a = h.attached();
  if (i == 5) {
    inner = "UnknownHandler";
  } else if (i == 0) {
    inner = a ? "TextHandler(" + debug_string(a->id) + ")" : "TextHandler(Unattached)";
  } else if (a != nullptr) {
    inner = std::string(kHandle[i]) + " " + to_string(a->id);
  } else if (i == 3) {
    inner = "MovableListHandler " + to_string(h.id());
  } else {
    inner = std::string(kHandle[i]) + " Detached";
  }
  return handler::debug_variant(kVariant[i], inner, pretty);
}

std::ostream& operator<<(std::ostream& os, const Handler& h) {
  return os << debug_string(h);
}

namespace handler {

std::string debug_variant(std::string_view name, const std::string& inner, bool pretty) {
  std::string out(name);
  if (!pretty) return out + "(" + inner + ")";
  out += "(\n    ";
  for (char c : inner) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out + ",\n)";
}

QuomError unknown_container_creation_err(ContainerType kind) {
  return QuomError::ArgErr{"Cannot create a container of type " + to_string(kind) +
                           ": the type is unknown to this version of Quom"};
}

Result<void, QuomError> ensure_no_regular_container_value(const QuomValue& value) {
  if (value.get_if<QuomListValue>() == nullptr && value.get_if<QuomMapValue>() == nullptr) {
    if (value.get_if<ContainerID>() == nullptr) return {};
  }
  std::vector<const QuomValue*> stack{&value};
  while (!stack.empty()) {
    const QuomValue* v = stack.back();
    stack.pop_back();
    if (const auto* list = v->get_if<QuomListValue>()) {
      for (const QuomValue& e : list->get()) stack.push_back(&e);
    } else if (const auto* map = v->get_if<QuomMapValue>()) {
      for (const auto& [key, e] : map->get()) stack.push_back(&e);
    } else if (v->get_if<ContainerID>() != nullptr) {
      return err(QuomError::ArgErr{
          "Cannot use a QuomValue::Container as a regular value. To create a child container, "
          "use insert_container/set_container, or ensure_mergeable_* on maps for mergeable "
          "children"});
    }
  }
  return {};
}

namespace {

// The meta map of every live node, in pre-order.
Result<void, QuomError> ensure_no_unknown_container_in_tree(const TreeHandler& tree) {
  if (tree.attached() == nullptr) return {};
  const std::vector<TreeNodeWithChildren> top =
      tree.get_all_hierarchy_nodes_under(TreeParentId::Root{});
  std::vector<const TreeNodeWithChildren*> stack;
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const TreeNodeWithChildren* node = stack.back();
    stack.pop_back();
    const MapHandler meta = QUOM_TRY(tree.get_meta(node->id));
    QUOM_TRY(ensure_no_unknown_container_in_attached(meta.to_handler()));
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      stack.push_back(&*it);
    }
  }
  return {};
}

}  // namespace

Result<void, QuomError> ensure_no_unknown_container_in_attached(const Handler& h) {
  const BasicHandler* a = h.attached();
  switch (h.variant.index()) {
    case 0:  // a text holds no child
      return {};
    case 5:
      return err(unknown_container_creation_err(h.kind()));
    case 4:
      return ensure_no_unknown_container_in_tree(std::get<TreeHandler>(h.variant));
    default:
      break;
  }
  if (a == nullptr) return {};
  for (ContainerID& child : container_values_in(a->get_value())) {
    QUOM_TRY(
        ensure_no_unknown_container_in_attached(Handler::new_attached(std::move(child), a->doc)));
  }
  return {};
}

namespace {

// The local value of a detached map, list or movable list handle; null otherwise.
const void* detached_local(const Handler& h) {
  if (const auto* m = h.get_if<MapHandler>()) return m->inner.detached();
  if (const auto* l = h.get_if<ListHandler>()) return l->inner.detached();
  if (const auto* l = h.get_if<MovableListHandler>()) return l->inner.detached();
  return nullptr;
}

// The detached child handles that the detached handle `h` holds now, read under its lock alone.
std::vector<Handler> detached_children(const Handler& h) {
  std::vector<Handler> out;
  auto take = [&](const ValueOrHandler& e) {
    if (const Handler* c = e.as_handler(); c != nullptr && detached_local(*c) != nullptr) {
      out.push_back(*c);
    }
  };
  if (const auto* m = h.get_if<MapHandler>()) {
    auto local = m->inner.detached()->lock();
    for (const auto& [key, e] : local->entries) take(e);
  } else if (const auto* l = h.get_if<ListHandler>()) {
    auto local = l->inner.detached()->lock();
    for (const auto& e : local->elems) take(e);
  } else if (const auto* l = h.get_if<MovableListHandler>()) {
    auto local = l->inner.detached()->lock();
    for (const auto& e : local->elems) take(e);
  }
  return out;
}

}  // namespace

Result<void, QuomError> ensure_no_detached_cycle(const void* parent, const Handler& child) {
  // The detached values hold no cycle (each insert is checked), so the walk ends; the visited set
  // keeps a value shared by several children from being walked again.
  std::vector<Handler> stack{child};
  std::unordered_set<const void*> seen;
  while (!stack.empty()) {
    const Handler h = std::move(stack.back());
    stack.pop_back();
    const void* local = detached_local(h);
    if (local == nullptr || !seen.insert(local).second) continue;
    if (local == parent) {
      return err(QuomError::ArgErr{"A detached container cannot contain itself"});
    }
    for (Handler& c : detached_children(h)) stack.push_back(std::move(c));
  }
  return {};
}

Result<void, QuomError> ensure_handler_not_attached_to_other_doc(const Handler& h,
                                                                 const QuomDoc& doc) {
  if (const BasicHandler* a = h.attached()) {
    if (!(a->doc == doc)) {
      return err(QuomError::ArgErr{"Cannot insert a container attached to another QuomDoc"});
    }
    return ensure_no_unknown_container_in_attached(h);
  }
  auto check_children = [&](const auto& entries) -> Result<void, QuomError> {
    for (const auto& e : entries) {
      if (const Handler* child = e.as_handler()) {
        QUOM_TRY(ensure_handler_not_attached_to_other_doc(*child, doc));
      }
    }
    return {};
  };
  if (const auto* map = h.get_if<MapHandler>()) {
    auto local = map->inner.detached()->lock();
    std::vector<ValueOrHandler> entries;
    for (const auto& [key, e] : local->entries) entries.push_back(e);
    return check_children(entries);
  }
  if (const auto* list = h.get_if<ListHandler>()) {
    return check_children(list->inner.detached()->lock()->elems);
  }
  if (const auto* list = h.get_if<MovableListHandler>()) {
    return check_children(list->inner.detached()->lock()->elems);
  }
  if (const auto* tree = h.get_if<TreeHandler>()) {
    // The meta maps are collected under the local lock and checked after it is released.
    std::vector<ValueOrHandler> metas;
    {
      auto local = tree->inner.detached()->lock();
      for (const auto& [node, meta] : local->nodes) metas.emplace_back(Handler(meta));
    }
    return check_children(metas);
  }
  return {};
}

}  // namespace handler
}  // namespace quom
