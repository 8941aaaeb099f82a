#include "quom-internal/state/created_children.h"

#include <variant>

#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

template <class Out>
void push_if_container(const QuomValue& value, Out&& out) {
  if (const ContainerID* id = value.get_if<ContainerID>()) out(*id);
}

}  // namespace

void register_children_placed_by(const RawOp& raw, const SharedArena& arena) {
  auto place = [&](const ContainerID& child) {
    arena.set_parent(arena.register_container(child), raw.container);
  };
  std::visit(Overloaded{
                 [&](const MapSet& set) {
                   if (set.value) push_if_container(*set.value, place);
                 },
                 [&](const RawListOp& list) {
                   if (const auto* insert = std::get_if<RawListOp::Insert>(&list.variant)) {
                     if (const auto* values = std::get_if<QuomList>(&insert->content)) {
                       for (const QuomValue& v : *values) push_if_container(v, place);
                     }
                   } else if (const auto* set = std::get_if<RawListOp::Set>(&list.variant)) {
                     push_if_container(set->value, place);
                   }
                 },
                 [&](const std::shared_ptr<const TreeOp>& tree) {
                   place(tree_meta_map_id(tree->target()));
                 },
                 [](const FutureInnerContent&) {},
             },
             raw.content.variant);
}

CreatedChildren children_created_by(const InnerContent& content) {
  CreatedChildren out;
  content.visit_created_children([&](const ContainerID& id) { out.push_back(id); });
  return out;
}

CreatedChildren children_created_by(const InternalDiff& diff) {
  CreatedChildren out;
  auto push = [&](const ContainerID& id) { out.push_back(id); };
  std::visit(Overloaded{
                 [&](const ListRawDelta& list) {
                   for (const auto& item : list.vec()) {
                     const auto* insert = item.as_insert();
                     if (insert == nullptr) continue;
                     std::visit(Overloaded{[&](const ValueSlice& values) {
                                             for (const QuomValue& v : values.values()) {
                                               push_if_container(v, push);
                                             }
                                           },
                                           [&](const QuomValue& v) { push_if_container(v, push); }},
                                insert->insert.values);
                   }
                 },
                 [&](const MapDelta& map) {
                   for (const auto& [key, value] : map.updated) {
                     if (value && value->value) push_if_container(*value->value, push);
                   }
                 },
                 [&](const TreeDelta& tree) {
                   for (const TreeDeltaItem& item : tree.diff) {
                     if (std::holds_alternative<TreeInternalDiff::Create>(item.action.variant)) {
                       push(tree_meta_map_id(item.target));
                     }
                   }
                 },
                 [&](const MovableListInnerDelta& movable) {
                   for (const auto& [id, element] : movable.elements) {
                     push_if_container(element.value, push);
                   }
                 },
                 [](const RichtextRawDelta&) {},
                 [](const UnknownInternalDiff&) {},
             },
             diff.variant);
  return out;
}

ContainerIdx register_tree_meta_map(TreeID node, ContainerIdx tree, const SharedArena& arena) {
  const ContainerIdx meta = arena.register_container(tree_meta_map_id(node));
  if (!arena.get_registered_parent(meta)) arena.set_parent(meta, tree);
  return meta;
}

ChildIdxs child_containers_of(const Diff& diff, ContainerIdx container, const SharedArena& arena) {
  ChildIdxs out;
  if (const ListDiff* list = diff.as_list()) {
    for (const auto& item : *list) {
      const auto* replace = item.as_replace();
      if (replace == nullptr) continue;
      for (const ValueOrHandler& v : replace->value) {
        if (const Handler* h = v.as_handler()) out.push_back(h->idx());
      }
    }
  } else if (const MapDiff* map = diff.as_map()) {
    for (const auto& [key, entry] : map->updated) {
      const Handler* h = entry.value ? entry.value->as_handler() : nullptr;
      if (h != nullptr) out.push_back(h->idx());
    }
  } else if (const TreeDiff* tree = diff.as_tree()) {
    for (const TreeDiffItem& item : tree->diff) {
      if (std::holds_alternative<TreeExternalDiff::Create>(item.action.variant)) {
        out.push_back(register_tree_meta_map(item.target, container, arena));
      }
    }
  }
  return out;
}

std::vector<ContainerID> container_values_in(const QuomValue& value) {
  std::vector<ContainerID> out;
  if (const auto* list = value.get_if<QuomListValue>()) {
    for (const QuomValue& element : list->get()) {
      if (const ContainerID* child = element.get_if<ContainerID>()) out.push_back(*child);
    }
  } else if (const auto* map = value.get_if<QuomMapValue>()) {
    for (const auto& [key, entry] : map->get()) {
      if (const ContainerID* child = entry.get_if<ContainerID>()) out.push_back(*child);
    }
  }
  return out;
}

}  // namespace quom
