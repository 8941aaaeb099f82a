#include "quom-internal/history_cache/tree_cache_for_diff.h"

#include <algorithm>
#include <utility>

namespace quom {
namespace {

void include_id(VersionVector& vv, const ID& id) {
  if (vv.get(id.peer) <= id.counter) vv.set(id.peer, id.counter + 1);
}

}  // namespace

void TreeCacheForDiff::add(MoveLamportAndID move) {
  max_lamport_ = std::max(max_lamport_, move.id.lamport);
  include_id(vv_, move.id.id());
  TreeID target = move.op->target();
  include_id(vv_, target.id());
  tree_[target].insert(std::move(move));
}

const TreeCacheForDiff::Moves& TreeCacheForDiff::moves_of(const TreeID& target) const {
  static const Moves kNone;
  auto it = tree_.find(target);
  return it == tree_.end() ? kNone : it->second;
}

}  // namespace quom
