#include "quom-internal/history_cache/tree_cache_for_diff.h"

#include <limits>
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-internal/history_cache/tree_parent_to_children_cache.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

void include_id(VersionVector& vv, const ID& id) {
  if (vv.get(id.peer) > id.counter) return;
  // The last counter has no successor: the version stays at it.
  const Counter next =
      id.counter == std::numeric_limits<Counter>::max() ? id.counter : id.counter + 1;
  vv.set(id.peer, next);
}

// Absent first, then the bytes of the position; then the move's Lamport time and peer.
bool sorts_before(const MoveLamportAndID& a, const MoveLamportAndID& b) {
  const std::optional<FractionalIndex> pa = position_given_by(*a.op);
  const std::optional<FractionalIndex> pb = position_given_by(*b.op);
  if (pa.has_value() != pb.has_value()) return !pa.has_value();
  if (pa && *pa != *pb) return *pa < *pb;
  return a.id.idlp() < b.id.idlp();
}

}  // namespace

TreeParentId parent_given_by(const TreeOp& op) {
  return std::visit(Overloaded{
                        [](const TreeOp::Create& c) { return tree_parent_of_op(c.parent); },
                        [](const TreeOp::Move& m) { return tree_parent_of_op(m.parent); },
                        [](const TreeOp::Delete&) { return TreeParentId(TreeParentId::Deleted{}); },
                    },
                    op.variant);
}

std::optional<FractionalIndex> position_given_by(const TreeOp& op) {
  return std::visit(Overloaded{
                        [](const TreeOp::Create& c) { return std::optional(c.position); },
                        [](const TreeOp::Move& m) { return std::optional(m.position); },
                        [](const TreeOp::Delete&) { return std::optional<FractionalIndex>(); },
                    },
                    op.variant);
}

void TreeCacheForDiff::add(MoveLamportAndID move) {
  max_lamport_ = std::max(max_lamport_, move.id.lamport);
  include_id(vv_, move.id.id());
  TreeID target = move.op->target();
  include_id(vv_, target.id());
  tree_[target].insert(std::move(move));
}

bool TreeCacheForDiff::takes_effect(const TreeOp& op, const IdFull& id,
                                    const TreeParentId& parent) const {
  const TreeID target = op.target();
  // A node comes into being only through its own create; any other op needs it to be there.
  const bool creates = std::holds_alternative<TreeOp::Create>(op.variant) && target.id() == id.id();
  if (!creates && !has_effective_move(target)) return false;
  if (const TreeID* p = node_of(parent)) {
    if (*p == target || !has_effective_move(*p)) return false;
  }
  return !is_ancestor_of(target, parent);
}

bool TreeCacheForDiff::apply(MoveLamportAndID move) {
  move.effective = takes_effect(*move.op, move.id, parent_given_by(*move.op));
  const bool effective = move.effective;
  max_lamport_ = std::max(max_lamport_, move.id.lamport);
  include_id(vv_, move.id.id());
  const TreeID target = move.op->target();
  if (!tree_[target].insert(std::move(move)).second) {
    QUOM_PANIC("a tree move is applied to the diff cache twice");
  }
  return effective;
}

std::optional<MoveLamportAndID> TreeCacheForDiff::take(TreeID target, Lamport lamport,
                                                       PeerID peer) {
  auto node = tree_.find(target);
  if (node == tree_.end()) return std::nullopt;
  auto it = node->second.find(IdLp{peer, lamport});
  if (it == node->second.end()) return std::nullopt;
  return std::move(node->second.extract(it).value());
}

const MoveLamportAndID* TreeCacheForDiff::last_effective_move(TreeID node) const {
  auto it = tree_.find(node);
  if (it == tree_.end()) return nullptr;
  for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) {
    if (m->effective) return &*m;
  }
  return nullptr;
}

ParentWithId TreeCacheForDiff::get_parent_with_id(TreeID node) const {
  const MoveLamportAndID* move = last_effective_move(node);
  if (move == nullptr) return {TreeParentId::Unexist{}, std::nullopt, kNoEffectiveMoveId};
  return {parent_given_by(*move->op), position_given_by(*move->op), move->id};
}

TreeParentId TreeCacheForDiff::parent_of(TreeID node) const {
  const MoveLamportAndID* move = last_effective_move(node);
  if (move == nullptr) return TreeParentId::Unexist{};
  return parent_given_by(*move->op);
}

bool TreeCacheForDiff::is_parent_deleted(const TreeParentId& parent) const {
  // Every step goes one node up; more steps than nodes would be a cycle.
  size_t budget = tree_.size() + 1;
  TreeParentId at = parent;
  while (const TreeID* node = node_of(at)) {
    if (budget-- == 0) QUOM_PANIC("tree parent cycle");
    at = parent_of(*node);
  }
  return is_deleted(at);
}

bool TreeCacheForDiff::is_ancestor_of(TreeID maybe_ancestor, const TreeParentId& parent) const {
  if (!tree_.contains(maybe_ancestor)) return false;
  size_t budget = tree_.size() + 1;
  TreeParentId at = parent;
  while (const TreeID* node = node_of(at)) {
    if (*node == maybe_ancestor) return true;
    if (budget-- == 0) QUOM_PANIC("tree parent cycle");
    TreeParentId up = parent_of(*node);
    if (up == at) QUOM_PANIC("is_ancestor_of loop");
    at = std::move(up);
  }
  return false;
}

void TreeCacheForDiff::checkout(const TreeOpsByLamport& ops, const VersionVector& v,
                                std::optional<Lamport> min_lamport, Lamport max_lamport) {
  if (vv_ == v) return;
  if (min_lamport) {
    retreat(ops, *min_lamport, [](const MoveLamportAndID&) {});
    for_each_op_to_forward(ops, v, *min_lamport, std::max(max_lamport, *min_lamport),
                           [&](MoveLamportAndID move) { apply(std::move(move)); });
  }
  vv_ = v;
}

void TreeCacheForDiff::push_children_creation(TreeID node,
                                              const TreeParentToChildrenCache& children,
                                              std::vector<TreeDeltaItem>& out) const {
  std::vector<TreeID> stack{node};
  std::vector<std::pair<TreeID, const MoveLamportAndID*>> generation;
  while (!stack.empty()) {
    const TreeID popped = stack.back();
    stack.pop_back();
    const TreeParentToChildrenCache::Children* kids = children.children_of(popped);
    if (kids == nullptr) continue;
    generation.clear();
    for (const TreeID& child : *kids) {
      const MoveLamportAndID* move = last_effective_move(child);
      if (move == nullptr) {
        QUOM_PANIC("child " + to_string(child) + " has no last effective move");
      }
      if (parent_given_by(*move->op) != TreeParentId(popped)) {
        QUOM_PANIC("child " + to_string(child) + " is filed under " + to_string(popped) +
                   " but its last effective move puts it under " +
                   debug_string(parent_given_by(*move->op)));
      }
      generation.emplace_back(child, move);
    }
    std::sort(generation.begin(), generation.end(),
              [](const auto& a, const auto& b) { return sorts_before(*a.second, *b.second); });
    for (const auto& [child, move] : generation) {
      std::optional<FractionalIndex> position = position_given_by(*move->op);
      if (!position) QUOM_PANIC("a created tree node needs a position");
      out.push_back(
          TreeDeltaItem{child, TreeInternalDiff::Create{popped, std::move(*position)}, move->id});
      stack.push_back(child);
    }
  }
}

void TreeCacheForDiff::seed(std::optional<VersionVector> shallow_root_vv) {
  seeded_ = true;
  if (shallow_root_vv) vv_ = std::move(*shallow_root_vv);
}

const TreeCacheForDiff::Moves& TreeCacheForDiff::moves_of(const TreeID& target) const {
  static const Moves kNone;
  auto it = tree_.find(target);
  return it == tree_.end() ? kNone : it->second;
}

}  // namespace quom
