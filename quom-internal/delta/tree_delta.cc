#include "quom-internal/delta/tree_delta.h"

#include <fmt/format.h>

namespace quom {
namespace {

std::string debug_position(const std::optional<FractionalIndex>& position) {
  return position ? fmt::format("Some({})", position->debug_string()) : "None";
}

template <class Item>
std::string debug_list(std::string_view name, const std::vector<Item>& items) {
  std::string out = fmt::format("{} {{ diff: [", name);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(items[i]);
  }
  return out + "] }";
}

}  // namespace

TreeDiff TreeDiff::compose(TreeDiff later) && {
  diff.insert(diff.end(), std::make_move_iterator(later.diff.begin()),
              std::make_move_iterator(later.diff.end()));
  return std::move(*this);
}

std::string debug_string(const TreeExternalDiff& action) {
  using D = TreeExternalDiff;
  if (const auto* c = std::get_if<D::Create>(&action.variant)) {
    return fmt::format("Create {{ parent: {}, index: {}, position: {} }}", debug_string(c->parent),
                       c->index, c->position.debug_string());
  }
  if (const auto* m = std::get_if<D::Move>(&action.variant)) {
    return fmt::format(
        "Move {{ parent: {}, index: {}, position: {}, old_parent: {}, old_index: {} }}",
        debug_string(m->parent), m->index, m->position.debug_string(), debug_string(m->old_parent),
        m->old_index);
  }
  const auto& d = std::get<D::Delete>(action.variant);
  return fmt::format("Delete {{ old_parent: {}, old_index: {} }}", debug_string(d.old_parent),
                     d.old_index);
}

std::string debug_string(const TreeDiffItem& item) {
  return fmt::format("TreeDiffItem {{ target: {}, action: {} }}", debug_string(item.target),
                     debug_string(item.action));
}

std::string debug_string(const TreeDiff& diff) {
  return debug_list("TreeDiff", diff.diff);
}

std::string debug_string(const TreeInternalDiff& action) {
  using D = TreeInternalDiff;
  if (const auto* c = std::get_if<D::Create>(&action.variant)) {
    return fmt::format("Create {{ parent: {}, position: {} }}", debug_string(c->parent),
                       c->position.debug_string());
  }
  if (std::holds_alternative<D::UnCreate>(action.variant)) return "UnCreate";
  if (const auto* m = std::get_if<D::Move>(&action.variant)) {
    return fmt::format("Move {{ parent: {}, position: {} }}", debug_string(m->parent),
                       m->position.debug_string());
  }
  if (const auto* d = std::get_if<D::Delete>(&action.variant)) {
    return fmt::format("Delete {{ parent: {}, position: {} }}", debug_string(d->parent),
                       debug_position(d->position));
  }
  const auto& m = std::get<D::MoveInDelete>(action.variant);
  return fmt::format("MoveInDelete {{ parent: {}, position: {} }}", debug_string(m.parent),
                     debug_position(m.position));
}

std::string debug_string(const TreeDeltaItem& item) {
  return fmt::format("TreeDeltaItem {{ target: {}, action: {}, last_effective_move_op_id: {} }}",
                     debug_string(item.target), debug_string(item.action),
                     debug_string(item.last_effective_move_op_id));
}

std::string debug_string(const TreeDelta& delta) {
  return debug_list("TreeDelta", delta.diff);
}

std::ostream& operator<<(std::ostream& os, const TreeDiff& diff) {
  return os << debug_string(diff);
}

std::ostream& operator<<(std::ostream& os, const TreeDelta& delta) {
  return os << debug_string(delta);
}

}  // namespace quom
