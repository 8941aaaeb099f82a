#include "quom-internal/container/tree/tree_op.h"

#include <fmt/format.h>

namespace quom {
namespace {

std::string debug_parent(const std::optional<TreeID>& parent) {
  return parent ? fmt::format("Some({})", debug_string(*parent)) : "None";
}

template <class CreateOrMove>
std::string debug_placement(std::string_view name, const CreateOrMove& op) {
  return fmt::format("{} {{ target: {}, parent: {}, position: {} }}", name, debug_string(op.target),
                     debug_parent(op.parent), op.position.debug_string());
}

}  // namespace

std::string debug_string(const TreeOp& op) {
  if (const auto* c = std::get_if<TreeOp::Create>(&op.variant))
    return debug_placement("Create", *c);
  if (const auto* m = std::get_if<TreeOp::Move>(&op.variant)) return debug_placement("Move", *m);
  return fmt::format("Delete {{ target: {} }}",
                     debug_string(std::get<TreeOp::Delete>(op.variant).target));
}

std::string debug_string(const TreeParentId& parent) {
  if (const auto* node = std::get_if<TreeID>(&parent.variant)) {
    return fmt::format("Node({})", debug_string(*node));
  }
  if (std::holds_alternative<TreeParentId::Root>(parent.variant)) return "Root";
  if (std::holds_alternative<TreeParentId::Deleted>(parent.variant)) return "Deleted";
  return "Unexist";
}

}  // namespace quom
