// TreeHandler: queries on the tree state, creates with generated positions, deletes, the two
// forms that re-apply a diff, and the copy of a tree by attach.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/panic.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/tree_children.h"
#include "quom-internal/state/tree_state.h"

namespace quom {
namespace {

QuomError tree_error(QuomTreeError e) {
  return QuomError(std::move(e));
}
QuomError not_exist(TreeID id) {
  return tree_error(QuomTreeError::TreeNodeNotExist{id});
}
QuomError deleted_or_not_exist(TreeID id) {
  return tree_error(QuomTreeError::TreeNodeDeletedOrNotExist{id});
}

template <class F>
decltype(auto) with_tree_state(const BasicHandler& a, F&& f) {
  return handler::with_state(a, [&](State& s) -> decltype(auto) {
    TreeState* tree = s.as<TreeState>();
    if (tree == nullptr) QUOM_PANIC("a tree handle over a container that is not a tree");
    return f(*tree);
  });
}

const BasicHandler& attached_only(const TreeHandler& h, const char* what) {
  const BasicHandler* a = h.attached();
  if (a == nullptr) QUOM_PANIC(std::string(what) + " needs an attached tree");
  return *a;
}

// The parent as an op names it: none for the root, the deleted root's reserved id for Deleted.
std::optional<TreeID> op_parent(const TreeParentId& parent) {
  if (const TreeID* node = node_of(parent)) return *node;
  if (is_root(parent)) return std::nullopt;
  if (is_deleted(parent)) return kDeletedTreeRoot;
  QUOM_PANIC("a tree op cannot name a nonexistent parent");
}

ContainerID meta_map_id(TreeID node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

Result<void, QuomError> apply_tree_op(Transaction& txn, const BasicHandler& a, TreeOp op,
                                      TreeDiffItem item) {
  EventHint::Tree hint;
  hint.diff.push_back(std::move(item));
  return txn.apply_local_op(a.idx, RawOpContent(std::make_shared<const TreeOp>(std::move(op))),
                            EventHint(std::move(hint)), a.doc);
}

QuomError no_position() {
  return QuomError::Unknown{
      "Cannot generate a tree position: no fractional index lies between the neighbouring "
      "positions"};
}

// The position of a new child at `index` of `parent`, and the fresh positions of the siblings
// from `index` on that shared the left neighbour's position.
struct CreatePlace {
  FractionalIndex position;
  std::vector<std::pair<TreeID, FractionalIndex>> respaced;
};

Result<CreatePlace, QuomError> place_new_child(TreeState& s, const TreeParentId& parent,
                                               size_t index) {
  const NodeChildren* kids = s.children(parent);
  const size_t n = kids == nullptr ? 0 : kids->size();
  if (index > n) return err(tree_error(QuomTreeError::IndexOutOfBound{n, index}));
  if (n == 0) return CreatePlace{default_fractional_index(), {}};
  auto position_at = [&](size_t i) -> std::optional<FractionalIndex> {
    const TreeChild* c = kids->get_elem_at(i);
    if (c == nullptr) return std::nullopt;
    return c->pos.position;
  };
  const std::optional<FractionalIndex> left = index == 0 ? std::nullopt : position_at(index - 1);
  const std::optional<FractionalIndex> right = position_at(index);
  if (left && right && *left == *right) {
    // Concurrent creates can give siblings equal positions: the run of them from `index` on is
    // spread evenly up to the next different position, the new node first.
    std::vector<TreeID> run;
    std::optional<FractionalIndex> upper;
    for (size_t i = index; i < n; ++i) {
      const TreeChild* c = kids->get_elem_at(i);
      if (!(c->pos.position == *left)) {
        upper = c->pos.position;
        break;
      }
      run.push_back(c->id);
    }
    std::optional<std::vector<FractionalIndex>> spread =
        FractionalIndex::generate_n_evenly(left, upper, run.size() + 1);
    if (!spread || spread->size() != run.size() + 1) return err(no_position());
    CreatePlace out{(*spread)[0], {}};
    for (size_t k = 0; k < run.size(); ++k) out.respaced.emplace_back(run[k], (*spread)[k + 1]);
    return out;
  }
  std::optional<FractionalIndex> position = s.generate_position(left, right);
  if (!position) return err(no_position());
  return CreatePlace{std::move(*position), {}};
}

// The parent check of the apply-diff forms: false for a deleted node parent; the deleted root,
// which no tree holds as a node, fails with TreeNodeNotExist.
Result<bool, QuomError> parent_is_usable(const TreeHandler& h, const TreeParentId& parent) {
  if (const TreeID* node = node_of(parent)) return !QUOM_TRY(h.is_node_deleted(*node));
  if (is_root(parent)) return true;
  if (is_deleted(parent)) return err(not_exist(kDeletedTreeRoot));
  QUOM_PANIC("a tree op cannot name a nonexistent parent");
}

std::size_t index_or_zero(const TreeHandler& h, const TreeParentId& parent,
                          const FractionalIndex& position, IdLp idlp) {
  return h.get_index_by_fractional_index(parent, NodePosition{position, idlp}).value_or(0);
}

}  // namespace

TreeHandler TreeHandler::new_detached() {
  return TreeHandler{MaybeDetached<DetachedTree>::new_detached()};
}

// ---- Queries ---------------------------------------------------------------------------------

std::optional<TreeParentId> TreeHandler::get_node_parent(TreeID target) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  return with_tree_state(*a, [&](TreeState& s) -> std::optional<TreeParentId> {
    const TreeStateNode* node = s.get_node(target);
    if (node == nullptr) return std::nullopt;
    return node->parent;
  });
}

Result<bool, QuomError> TreeHandler::is_node_deleted(TreeID target) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(not_exist(target));
  const std::optional<bool> deleted =
      with_tree_state(*a, [&](TreeState& s) { return s.is_node_deleted(target); });
  if (!deleted) return err(not_exist(target));
  return *deleted;
}

bool TreeHandler::is_node_unexist(TreeID target) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return true;
  return with_tree_state(*a, [&](TreeState& s) { return s.get_node(target) == nullptr; });
}

std::optional<size_t> TreeHandler::get_index_by_tree_id(TreeID target) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  return with_tree_state(*a, [&](TreeState& s) { return s.get_index_by_tree_id(target); });
}

std::optional<FractionalIndex> TreeHandler::get_position_by_tree_id(TreeID target) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  return with_tree_state(*a, [&](TreeState& s) -> std::optional<FractionalIndex> {
    const TreeStateNode* node = s.get_node(target);
    if (node == nullptr) return std::nullopt;
    return node->position;
  });
}

std::optional<std::vector<TreeID>> TreeHandler::children(const TreeParentId& parent) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  return with_tree_state(*a, [&](TreeState& s) -> std::optional<std::vector<TreeID>> {
    const NodeChildren* kids = s.children(parent);
    if (kids == nullptr) return std::nullopt;
    std::vector<TreeID> out;
    out.reserve(kids->size());
    kids->for_each([&](const TreeChild& c) { out.push_back(c.id); });
    return out;
  });
}

Result<MapHandler, QuomError> TreeHandler::get_meta(TreeID target) const {
  if (is_node_unexist(target)) return err(not_exist(target));
  Handler meta = Handler::new_attached(meta_map_id(target), attached()->doc);
  return std::get<MapHandler>(std::move(meta.variant));
}

std::vector<TreeNodeWithChildren> TreeHandler::get_all_hierarchy_nodes_under(
    const TreeParentId& parent) const {
  const BasicHandler& a = attached_only(*this, "get_all_hierarchy_nodes_under");
  return with_tree_state(a, [&](TreeState& s) { return s.get_all_hierarchy_nodes_under(parent); });
}

std::optional<size_t> TreeHandler::get_index_by_fractional_index(const TreeParentId& parent,
                                                                 const NodePosition& key) const {
  const BasicHandler& a = attached_only(*this, "get_index_by_fractional_index");
  return with_tree_state(a, [&](TreeState& s) -> std::optional<size_t> {
    const NodeChildren* kids = s.children(parent);
    if (kids == nullptr) return std::nullopt;
    // The children are in key order: the first index whose key is not below `key`.
    size_t lo = 0;
    size_t hi = kids->size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (kids->get_elem_at(mid)->pos < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  });
}

Result<TreeID, QuomError> TreeHandler::__internal__next_tree_id() const {
  if (auto* local = inner.detached()) {
    return TreeID{kDetachedPeer, static_cast<Counter>(local->lock()->next_counter)};
  }
  return handler::run_in_txn(attached()->doc, [](Transaction& txn) -> Result<TreeID, QuomError> {
    return TreeID{txn.peer, static_cast<Counter>(txn.next_counter)};
  });
}

Result<IdLp, QuomError> TreeHandler::next_idlp() const {
  const BasicHandler& a = attached_only(*this, "next_idlp");
  return handler::run_in_txn(a.doc, [](Transaction& txn) -> Result<IdLp, QuomError> {
    return IdLp{txn.peer, static_cast<Lamport>(txn.next_lamport)};
  });
}

// ---- Edits -----------------------------------------------------------------------------------

Result<TreeID, QuomError> TreeHandler::create_with_txn(Transaction& txn, const TreeParentId& parent,
                                                       size_t index) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"inner_state"});
  const TreeID target{txn.peer, static_cast<Counter>(txn.next_counter)};
  CreatePlace place = QUOM_TRY(
      with_tree_state(*a, [&](TreeState& s) { return place_new_child(s, parent, index); }));
  QUOM_TRY(create_with_position(txn, target, parent, index, std::move(place.position)));
  for (size_t k = 0; k < place.respaced.size(); ++k) {
    auto& [child, position] = place.respaced[k];
    const std::optional<TreeParentId> old_parent = get_node_parent(child);
    if (!old_parent) return err(deleted_or_not_exist(child));
    const size_t at = index + k + 1;
    TreeOp op{TreeOp::Move{child, op_parent(parent), position}};
    QUOM_TRY(apply_tree_op(
        txn, *a, std::move(op),
        {child, TreeExternalDiff::Move{parent, at, std::move(position), *old_parent, at}}));
  }
  return target;
}

Result<TreeID, QuomError> TreeHandler::create_with_position(Transaction& txn, TreeID target,
                                                            const TreeParentId& parent,
                                                            size_t index,
                                                            FractionalIndex position) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(QuomError::MisuseDetachedContainer{"inner_state"});
  TreeOp op{TreeOp::Create{target, op_parent(parent), position}};
  QUOM_TRY(apply_tree_op(txn, *a, std::move(op),
                         {target, TreeExternalDiff::Create{parent, index, std::move(position)}}));
  return target;
}

Result<void, QuomError> TreeHandler::delete_(TreeID target) const {
  if (auto* local = inner.detached()) {
    auto tree = local->lock();
    const auto link = tree->parents.find(target);
    if (!tree->nodes.contains(target) || link == tree->parents.end()) {
      return err(not_exist(target));
    }
    // The node goes with its subtree, so that no held node names a dropped parent.
    const std::optional<TreeID> parent = link->second;
    std::vector<TreeID>& siblings = parent ? tree->children[*parent] : tree->roots;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), target), siblings.end());
    std::vector<TreeID> work{target};
    while (!work.empty()) {
      const TreeID n = work.back();
      work.pop_back();
      if (auto it = tree->children.find(n); it != tree->children.end()) {
        work.insert(work.end(), it->second.begin(), it->second.end());
        tree->children.erase(it);
      }
      tree->nodes.erase(n);
      tree->parents.erase(n);
    }
    return {};
  }
  const BasicHandler& a = *attached();
  return handler::run_in_txn(a.doc, [&](Transaction& txn) -> Result<void, QuomError> {
    const std::optional<size_t> index = get_index_by_tree_id(target);
    const std::optional<TreeParentId> parent = get_node_parent(target);
    if (!index || !parent) return err(deleted_or_not_exist(target));
    return apply_tree_op(txn, a, TreeOp{TreeOp::Delete{target}},
                         {target, TreeExternalDiff::Delete{*parent, *index}});
  });
}

Result<bool, QuomError> TreeHandler::move_at_with_target_for_apply_diff(
    const TreeParentId& parent, const FractionalIndex& position, TreeID target) const {
  const BasicHandler& a = attached_only(*this, "move_at_with_target_for_apply_diff");
  const std::optional<TreeParentId> old_parent = get_node_parent(target);
  if (old_parent && *old_parent == parent) {
    const std::optional<FractionalIndex> old_position = get_position_by_tree_id(target);
    if (old_position && *old_position == position) return false;
  }
  const std::optional<size_t> old_index = get_index_by_tree_id(target);
  // The callers pass a live node; anything else is refused rather than trusted.
  if (!old_parent || !old_index) return err(deleted_or_not_exist(target));
  const IdLp idlp = QUOM_TRY(next_idlp());
  size_t index = index_or_zero(*this, parent, position, idlp);
  // The node itself no longer counts before its new place under the same parent.
  if (*old_parent == parent && *old_index < index) --index;
  if (!QUOM_TRY(parent_is_usable(*this, parent))) return false;
  QUOM_TRY(handler::run_in_txn(a.doc, [&](Transaction& txn) {
    return apply_tree_op(
        txn, a, TreeOp{TreeOp::Move{target, op_parent(parent), position}},
        {target, TreeExternalDiff::Move{parent, index, position, *old_parent, *old_index}});
  }));
  return true;
}

Result<bool, QuomError> TreeHandler::create_at_with_target_for_apply_diff(
    const TreeParentId& parent, const FractionalIndex& position, TreeID target) const {
  const BasicHandler& a = attached_only(*this, "create_at_with_target_for_apply_diff");
  if (const std::optional<TreeParentId> current = get_node_parent(target)) {
    if (*current == parent) return false;
    if (is_root(*current)) return move_at_with_target_for_apply_diff(parent, position, target);
    if (const TreeID* x = node_of(*current)) {
      if (!QUOM_TRY(is_node_deleted(*x))) {
        return move_at_with_target_for_apply_diff(parent, position, target);
      }
    }
    // Under the deleted root (directly or through a deleted parent): created anew below.
  }
  if (!QUOM_TRY(parent_is_usable(*this, parent))) return false;
  const IdLp idlp = QUOM_TRY(next_idlp());
  const size_t index = index_or_zero(*this, parent, position, idlp);
  QUOM_TRY(handler::run_in_txn(a.doc, [&](Transaction& txn) {
    return apply_tree_op(txn, a, TreeOp{TreeOp::Create{target, op_parent(parent), position}},
                         {target, TreeExternalDiff::Create{parent, index, position}});
  }));
  const std::optional<std::vector<TreeID>> kids = children(TreeParentId(target));
  if (kids) {
    for (const TreeID child : *kids) {
      const std::optional<FractionalIndex> child_position = get_position_by_tree_id(child);
      if (!child_position) QUOM_PANIC("a tree child without position");
      QUOM_TRY(create_at_with_target_for_apply_diff(TreeParentId(target), *child_position, child));
    }
  }
  return true;
}

// ---- Attach --------------------------------------------------------------------------------

namespace handler {

Result<void, QuomError> attach_tree_nodes(Transaction& txn, const TreeHandler& source,
                                          const TreeHandler& target) {
  const BasicHandler& out = *target.attached();
  auto copy_meta = [&](const MapHandler& meta, TreeID new_node) -> Result<void, QuomError> {
    QUOM_TRY(meta.attach(txn, out, meta_map_id(new_node)));
    return {};
  };
  if (auto* local = source.inner.detached()) {
    // Breadth-first from the top-level nodes, each at its local index.
    auto tree = local->lock();
    struct Pending {
      TreeID node;
      TreeParentId new_parent;
      size_t index;
    };
    std::vector<Pending> queue;
    for (size_t i = 0; i < tree->roots.size(); ++i) {
      queue.push_back({tree->roots[i], TreeParentId::Root{}, i});
    }
    for (size_t k = 0; k < queue.size(); ++k) {
      const Pending p = queue[k];
      const TreeID made = QUOM_TRY(target.create_with_txn(txn, p.new_parent, p.index));
      if (const auto meta = tree->nodes.find(p.node); meta != tree->nodes.end()) {
        QUOM_TRY(copy_meta(meta->second, made));
      }
      if (auto it = tree->children.find(p.node); it != tree->children.end()) {
        for (size_t i = 0; i < it->second.size(); ++i) queue.push_back({it->second[i], made, i});
      }
    }
    return {};
  }
  // Pre-order, siblings in order; each node is appended after its copied siblings.
  struct Frame {
    const TreeNodeWithChildren* node;
    TreeParentId new_parent;
  };
  const std::vector<TreeNodeWithChildren> nodes =
      source.get_all_hierarchy_nodes_under(TreeParentId::Root{});
  std::vector<Frame> stack;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    stack.push_back({&*it, TreeParentId::Root{}});
  }
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const TreeID made = QUOM_TRY(target.create_with_txn(txn, f.new_parent, f.node->index));
    QUOM_TRY(copy_meta(QUOM_TRY(source.get_meta(f.node->id)), made));
    for (auto it = f.node->children.rbegin(); it != f.node->children.rend(); ++it) {
      stack.push_back({&*it, made});
    }
  }
  return {};
}

QuomValue detached_tree_value(const DetachedTree&) {
  // No operation adds nodes to a detached tree.
  return QuomValue(QuomList{});
}

}  // namespace handler
}  // namespace quom
