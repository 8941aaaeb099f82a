// TreeState's container-state operations: local ops, diffs with and without events, the whole
// tree as a diff and as a value, and the meta-map children.
#include <cctype>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/panic.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

namespace {

using Create = TreeExternalDiff::Create;
using Move = TreeExternalDiff::Move;
using Delete = TreeExternalDiff::Delete;

// Checkout diffs come from the tree diff calculator, whose cache keeps cycles and unknown nodes
// out; every other mode may carry concurrent or crafted moves, so those are checked.
bool is_checked(DiffMode mode) {
  return mode != DiffMode::kCheckout;
}

TreeID node_of_meta_map(const ContainerID& id) {
  const ContainerID::Normal* normal = id.as_normal();
  if (normal == nullptr) QUOM_PANIC("a tree's child container cannot be a root container");
  return TreeID{normal->peer, normal->counter};
}

ContainerID meta_map_of(TreeID node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

std::string upper_hex(BytesView bytes) {
  std::string out = to_hex(bytes);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<void, QuomError> TreeState::apply_diff(InternalDiff diff, const ApplyContext& ctx) {
  TreeDelta* delta = diff.get_if<TreeDelta>();
  if (delta == nullptr) return {};
  for (TreeDeltaItem& item : delta->diff) apply_item(item, ctx.mode, nullptr);
  return {};
}

Result<void, QuomError> TreeState::validate_diff(const InternalDiff&) const {
  return {};
}

Result<void, QuomError> TreeState::apply_local_op(const RawOp& raw, const Op&) {
  const auto* shared = std::get_if<std::shared_ptr<const TreeOp>>(&raw.content.variant);
  if (shared == nullptr || *shared == nullptr) QUOM_PANIC("a tree state takes only tree ops");
  const IdFull id{raw.id.peer, raw.lamport, raw.id.counter};
  return std::visit(
      Overloaded{
          [&](const TreeOp::Create& op) {
            return mov(op.target, tree_parent_of_op(op.parent), id, op.position, true);
          },
          [&](const TreeOp::Move& op) {
            return mov(op.target, tree_parent_of_op(op.parent), id, op.position, true);
          },
          [&](const TreeOp::Delete& op) {
            return mov(op.target, TreeParentId::Deleted{}, id, std::nullopt, true);
          },
      },
      (*shared)->variant);
}

bool TreeState::contains_child(const ContainerID& id) const {
  return is_alive(node_of_meta_map(id));
}

std::optional<Index> TreeState::get_child_index(const ContainerID& id) const {
  const TreeID node = node_of_meta_map(id);
  if (!is_alive(node)) return std::nullopt;
  return Index(node);
}

std::vector<ContainerID> TreeState::get_child_containers() const {
  std::vector<ContainerID> out;
  out.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) out.push_back(meta_map_of(id));
  return out;
}

Diff TreeState::apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx) {
  TreeDiff out;
  if (TreeDelta* delta = diff.get_if<TreeDelta>()) {
    for (TreeDeltaItem& item : delta->diff) apply_item(item, ctx.mode, &out);
  }
  return out;
}

void TreeState::apply_item(TreeDeltaItem& item, DiffMode mode, TreeDiff* out) {
  const TreeID target = item.target;
  const IdFull id = item.last_effective_move_op_id;
  const bool known = nodes_.contains(target);
  // Items that must name a held node: skipped in the checked modes; in Checkout the event needs
  // the node's old place, so an unknown one there is a broken invariant.
  auto skip_unknown = [&]() {
    if (known) return false;
    if (is_checked(mode)) return true;
    if (out != nullptr) QUOM_PANIC("a tree diff names a node the state does not hold");
    return false;
  };
  auto report_delete = [&]() {
    if (out == nullptr || !is_alive(target)) return;
    out->diff.push_back({target, Delete{nodes_.at(target).parent, index_of_known(target)}});
  };
  std::visit(Overloaded{
                 [&](TreeInternalDiff::Create& c) {
                   apply_placement(item, c.parent, c.position, mode, out);
                 },
                 [&](TreeInternalDiff::Move& m) {
                   if (skip_unknown()) return;
                   apply_placement(item, m.parent, m.position, mode, out);
                 },
                 [&](TreeInternalDiff::Delete& d) {
                   if (skip_unknown()) return;
                   report_delete();
                   (void)mov(target, d.parent, id, std::move(d.position), false);
                 },
                 [&](TreeInternalDiff::MoveInDelete& m) {
                   // A node created inside a deleted subtree comes as its first item here,
                   // and reports nothing: Checkout applies it unknown or not.
                   if (!known && is_checked(mode)) return;
                   (void)mov(target, m.parent, id, std::move(m.position), false);
                 },
                 [&](TreeInternalDiff::UnCreate) {
                   if (!known && out != nullptr) {
                     QUOM_PANIC("a tree diff uncreates a node the state does not hold");
                   }
                   report_delete();
                   remove_node(target);
                 },
             },
             item.action.variant);
}

void TreeState::apply_placement(TreeDeltaItem& item, const TreeParentId& parent,
                                const FractionalIndex& position, DiffMode mode, TreeDiff* out) {
  const TreeID target = item.target;
  const IdFull id = item.last_effective_move_op_id;
  const TreeStateNode* before = get_node(target);
  const bool existed = before != nullptr;
  const bool was_alive = out != nullptr && existed && is_alive(target);
  std::optional<TreeParentId> old_parent;
  size_t old_index = 0;
  bool position_changed = true;
  if (out != nullptr && existed) {
    old_parent = before->parent;
    position_changed = !before->position || *before->position != position;
    if (was_alive) old_index = index_of_known(target);
  }

  if (mode == DiffMode::kCheckout) {
    const bool is_move = std::holds_alternative<TreeInternalDiff::Move>(item.action.variant);
    (void)mov(target, parent, id, position, false);
    if (out == nullptr || !is_alive(target)) return;
    const size_t index = index_of_known(target);
    if (is_move && was_alive) {
      out->diff.push_back({target, Move{parent, index, position, *old_parent, old_index}});
    } else {
      out->diff.push_back({target, Create{parent, index, position}});
    }
    return;
  }

  if (!mov(target, parent, id, position, /*with_check=*/true).ok()) return;
  if (out == nullptr) return;
  const bool alive = is_alive(target);
  if (was_alive) {
    if (alive) {
      const size_t index = index_of_known(target);
      if (parent == *old_parent && index == old_index && !position_changed) return;
      out->diff.push_back({target, Move{parent, index, position, *old_parent, old_index}});
    } else {
      out->diff.push_back({target, Delete{*old_parent, old_index}});
    }
    return;
  }
  if (!alive) return;
  out->diff.push_back({target, Create{parent, index_of_known(target), position}});
  if (existed) push_subtree_creates(target, *out);
}

void TreeState::push_subtree_creates(TreeID node, TreeDiff& out) const {
  std::vector<TreeID> stack{node};
  while (!stack.empty()) {
    const TreeID popped = stack.back();
    stack.pop_back();
    const NodeChildren* kids = children(popped);
    if (kids == nullptr) continue;
    size_t index = 0;
    kids->for_each([&](const TreeChild& c) {
      out.diff.push_back({c.id, Create{popped, index++, c.pos.position}});
      stack.push_back(c.id);
    });
  }
}

Diff TreeState::to_diff(const std::weak_ptr<QuomDocInner>&) const {
  TreeDiff out;
  for (TreeNode& n : get_all_tree_nodes_under(TreeParentId::Root{})) {
    out.diff.push_back({n.id, Create{std::move(n.parent), n.index, std::move(n.position)}});
  }
  return out;
}

QuomValue TreeState::get_value() const {
  std::vector<FlatNode> flat = flat_nodes_under(TreeParentId::Root{});
  // Children follow their parent in the listing: built from the back, every child's map is
  // complete when its parent's is made, with no call per level.
  std::vector<QuomValue> maps(flat.size());
  for (size_t k = flat.size(); k-- > 0;) {
    const TreeNode& n = flat[k].node;
    QuomList children;
    children.reserve(flat[k].children_end - flat[k].children_begin);
    for (size_t c = flat[k].children_begin; c < flat[k].children_end; ++c) {
      children.push_back(std::move(maps[c]));
    }
    const TreeID* parent = node_of(n.parent);
    QuomMap map;
    map.emplace("id", to_string(n.id));
    map.emplace("parent", parent != nullptr ? QuomValue(to_string(*parent)) : QuomValue());
    map.emplace("meta", meta_map_of(n.id));
    map.emplace("index", static_cast<int64_t>(n.index));
    map.emplace("fractional_index", upper_hex(n.position.bytes()));
    map.emplace("children", std::move(children));
    maps[k] = std::move(map);
  }
  const size_t top = flat.empty() ? 0 : flat.front().children_begin;
  maps.resize(top);
  return maps;
}

}  // namespace quom
