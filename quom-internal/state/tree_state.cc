// TreeState's node table, moves and walks. The container-state operations are in
// tree_state_contract.cc.
#include "quom-internal/state/tree_state.h"

#include <algorithm>
#include <utility>

#include "base/panic.h"

namespace quom {

namespace {

// Any fixed value does: the generator only draws jitter bytes, and only when jitter is on.
constexpr ChaCha12Rng::Seed kTreeRngSeed = {
    0x54, 0x72, 0x65, 0x65, 0x53, 0x74, 0x61, 0x74, 0x65, 0x20, 0x6a, 0x69, 0x74, 0x74, 0x65, 0x72,
    0x20, 0x73, 0x65, 0x65, 0x64, 0x20, 0x2d, 0x20, 0x66, 0x69, 0x78, 0x65, 0x64, 0x2e, 0x2e, 0x2e};

// Frees the subtrees in `work` one node at a time, so that no destructor runs per level.
void release_subtrees(std::vector<TreeNodeWithChildren>&& children) {
  std::vector<TreeNodeWithChildren> work = std::move(children);
  while (!work.empty()) {
    TreeNodeWithChildren node = std::move(work.back());
    work.pop_back();
    for (TreeNodeWithChildren& child : node.children) work.push_back(std::move(child));
    node.children.clear();
  }
}

}  // namespace

TreeNodeWithChildren& TreeNodeWithChildren::operator=(TreeNodeWithChildren&& other) noexcept {
  if (this == &other) return *this;
  release_subtrees(std::move(children));
  id = other.id;
  parent = other.parent;
  position = std::move(other.position);
  index = other.index;
  children = std::move(other.children);
  return *this;
}

TreeNodeWithChildren::~TreeNodeWithChildren() {
  if (!children.empty()) release_subtrees(std::move(children));
}

TreeState::TreeState(ContainerIdx idx, PeerID peer) : idx_(idx), peer_(peer), rng_(kTreeRngSeed) {}

const TreeStateNode* TreeState::get_node(TreeID target) const {
  const auto it = nodes_.find(target);
  return it == nodes_.end() ? nullptr : &it->second;
}

const NodeChildren* TreeState::children(const TreeParentId& parent) const {
  const auto it = children_.find(parent);
  return it == children_.end() ? nullptr : &it->second;
}

std::optional<FractionalIndex> TreeState::generate_position(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper) {
  if (jitter_ == 0) return FractionalIndex::new_index(lower, upper);
  return FractionalIndex::new_jitter(lower, upper, rng_, jitter_);
}

Result<void, QuomError> TreeState::mov(TreeID target, TreeParentId parent, IdFull id,
                                       std::optional<FractionalIndex> position, bool with_check) {
  if (std::holds_alternative<TreeParentId::Unexist>(parent.variant)) {
    QUOM_PANIC("a tree node cannot move to a nonexistent parent");
  }
  if (with_check) {
    if (const TreeID* p = node_of(parent); p != nullptr && !nodes_.contains(*p)) {
      return err(QuomError(QuomTreeError(QuomTreeError::TreeNodeParentNotFound{*p})));
    }
    if (is_ancestor_of(target, parent)) {
      return err(QuomError(QuomTreeError(QuomTreeError::CyclicMoveError{})));
    }
  }
  if (const auto it = nodes_.find(target); it != nodes_.end()) {
    if (const auto old = children_.find(it->second.parent); old != children_.end()) {
      old->second.delete_child(target);
    }
  }
  NodePosition key{position ? *position : default_fractional_index(), id.idlp()};
  children_[parent].insert_child(std::move(key), target);
  nodes_.insert_or_assign(target, TreeStateNode{std::move(parent), std::move(position), id});
  return {};
}

bool TreeState::is_ancestor_of(TreeID maybe_ancestor, const TreeParentId& node) const {
  if (nodes_.empty() || !nodes_.contains(maybe_ancestor)) return false;
  size_t budget = nodes_.size();
  const TreeParentId* at = &node;
  while (const TreeID* t = node_of(*at)) {
    if (budget == 0) QUOM_PANIC("tree parent cycle");
    if (*t == maybe_ancestor) return true;
    const auto it = nodes_.find(*t);
    if (it == nodes_.end()) QUOM_PANIC("target must be known");
    if (it->second.parent == TreeParentId(*t)) QUOM_PANIC("is_ancestor_of loop");
    at = &it->second.parent;
    --budget;
  }
  if (std::holds_alternative<TreeParentId::Unexist>(at->variant)) {
    QUOM_PANIC("a tree node hangs under a nonexistent parent");
  }
  return false;
}

std::optional<bool> TreeState::is_node_deleted(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return std::nullopt;
  size_t budget = nodes_.size();
  while (true) {
    const TreeParentId& parent = it->second.parent;
    if (is_deleted(parent)) return true;
    if (is_root(parent)) return false;
    const TreeID* p = node_of(parent);
    if (p == nullptr) QUOM_PANIC("a tree node hangs under a nonexistent parent");
    if (budget == 0) QUOM_PANIC("tree parent cycle");
    --budget;
    it = nodes_.find(*p);
    if (it == nodes_.end()) return std::nullopt;
  }
}

std::optional<size_t> TreeState::get_index_by_tree_id(TreeID target) const {
  const auto it = nodes_.find(target);
  if (it == nodes_.end() || is_deleted(it->second.parent)) return std::nullopt;
  const NodeChildren* siblings = children(it->second.parent);
  if (siblings == nullptr) return std::nullopt;
  return siblings->get_index(target);
}

std::vector<TreeID> TreeState::nodes() const {
  std::vector<TreeID> out;
  out.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) out.push_back(id);
  return out;
}

std::vector<TreeState::FlatNode> TreeState::flat_nodes_under(const TreeParentId& parent) const {
  std::vector<FlatNode> out;
  auto push_children = [&](const TreeParentId& p) {
    const NodeChildren* kids = children(p);
    if (kids == nullptr) return;
    size_t index = 0;
    kids->for_each([&](const TreeChild& c) {
      const TreeStateNode* node = get_node(c.id);
      if (node == nullptr) QUOM_PANIC("a tree child is missing from the node table");
      out.push_back({TreeNode{c.id, p, c.pos.position, index++, node->last_move_op}});
    });
  };
  push_children(parent);
  // Each node's children are appended once it is reached, so they are contiguous and the
  // listing is breadth-first. A parent cycle is never reachable from a real parent.
  for (size_t k = 0; k < out.size(); ++k) {
    const TreeID id = out[k].node.id;
    out[k].children_begin = out.size();
    push_children(id);
    out[k].children_end = out.size();
  }
  return out;
}

std::vector<TreeNode> TreeState::get_all_tree_nodes_under(const TreeParentId& parent) const {
  std::vector<FlatNode> flat = flat_nodes_under(parent);
  std::vector<TreeNode> out;
  out.reserve(flat.size());
  for (FlatNode& f : flat) out.push_back(std::move(f.node));
  return out;
}

std::vector<TreeNodeWithChildren> TreeState::get_all_hierarchy_nodes_under(
    const TreeParentId& parent) const {
  std::vector<FlatNode> flat = flat_nodes_under(parent);
  // Children come after their parent in the listing, so building from the back finds every
  // child's subtree complete when its parent is built.
  std::vector<std::optional<TreeNodeWithChildren>> built(flat.size());
  for (size_t k = flat.size(); k-- > 0;) {
    TreeNode& n = flat[k].node;
    TreeNodeWithChildren& node = built[k].emplace(n.id, n.parent, std::move(n.position), n.index);
    node.children.reserve(flat[k].children_end - flat[k].children_begin);
    for (size_t c = flat[k].children_begin; c < flat[k].children_end; ++c) {
      node.children.push_back(std::move(*built[c]));
      built[c].reset();
    }
  }
  std::vector<TreeNodeWithChildren> out;
  const size_t top = flat.empty() ? 0 : flat.front().children_begin;
  out.reserve(top);
  for (size_t k = 0; k < top; ++k) out.push_back(std::move(*built[k]));
  return out;
}

void TreeState::_bfs_all_nodes(const TreeParentId& parent, std::vector<TreeNode>& out) const {
  std::vector<TreeParentId> stack{parent};
  std::vector<TreeID> pushed;
  while (!stack.empty()) {
    const TreeParentId p = stack.back();
    stack.pop_back();
    const NodeChildren* kids = children(p);
    if (kids == nullptr) continue;
    pushed.clear();
    size_t index = 0;
    kids->for_each([&](const TreeChild& c) {
      const TreeStateNode* node = get_node(c.id);
      if (node == nullptr) QUOM_PANIC("a tree child is missing from the node table");
      out.push_back(TreeNode{c.id, p, c.pos.position, index++, node->last_move_op});
      pushed.push_back(c.id);
    });
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) stack.emplace_back(*it);
  }
}

void TreeState::_init_push_tree_node_in_order(TreeID target, TreeParentId parent, IdFull id,
                                              FractionalIndex position) {
  children_[parent].push_child_in_order(NodePosition{position, id.idlp()}, target);
  nodes_.insert_or_assign(target, TreeStateNode{std::move(parent), std::move(position), id});
}

bool TreeState::remove_node(TreeID target) {
  const auto it = nodes_.find(target);
  if (it == nodes_.end()) return false;
  if (const auto kids = children_.find(it->second.parent); kids != children_.end()) {
    kids->second.delete_child(target);
  }
  nodes_.erase(it);
  return true;
}

size_t TreeState::index_of_known(TreeID target) const {
  const std::optional<size_t> index = get_index_by_tree_id(target);
  if (!index) QUOM_PANIC("a known tree node has no index");
  return *index;
}

}  // namespace quom
