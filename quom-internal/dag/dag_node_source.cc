#include "quom-internal/dag/dag_node_source.h"

#include <limits>
#include <mutex>

#include "base/panic.h"

namespace quom {

struct MemDagNodeStore::Inner {
  mutable std::mutex mutex;
  std::map<ID, Block> blocks;  // by first id
  std::optional<QuomError> corrupt;
  size_t reads = 0;
};

MemDagNodeStore::MemDagNodeStore() : inner_(std::make_shared<Inner>()) {}

void MemDagNodeStore::push_block(const std::vector<DagChange>& changes) {
  QUOM_CHECK(!changes.empty());
  Block block{changes, changes.back().end()};
  for (size_t i = 1; i < changes.size(); ++i) {
    QUOM_CHECK(changes[i].id.peer == changes[0].id.peer);
    QUOM_CHECK(changes[i].id.counter == changes[i - 1].end());
  }
  std::lock_guard lock(inner_->mutex);
  inner_->blocks.emplace(changes[0].id, std::move(block));
}

void MemDagNodeStore::set_corrupt_block_error(std::optional<QuomError> error) {
  std::lock_guard lock(inner_->mutex);
  inner_->corrupt = std::move(error);
}

size_t MemDagNodeStore::reads() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->reads;
}

std::vector<AppDagNode> MemDagNodeStore::nodes_of(const Block& block) {
  std::vector<AppDagNode> nodes;
  for (size_t i = 0; i < block.changes.size(); ++i) {
    const DagChange& c = block.changes[i];
    Counter next = i + 1 < block.changes.size() ? block.changes[i + 1].id.counter : block.end;
    push_rle_element(nodes, AppDagNode::make({.peer = c.id.peer,
                                              .cnt = c.id.counter,
                                              .lamport = c.lamport,
                                              .deps = c.deps,
                                              .len = static_cast<uint64_t>(next - c.id.counter),
                                              .has_succ = false,
                                              .vv = {}}));
  }
  return nodes;
}

DagNodeSource MemDagNodeStore::source() const {
  std::shared_ptr<Inner> inner = inner_;
  // The nodes of the block with the greatest first id <= id, when it is id's peer's and (with
  // `must_hold`) holds id.
  auto lookup = [inner](const ID& id, bool must_hold) -> std::optional<std::vector<AppDagNode>> {
    std::lock_guard lock(inner->mutex);
    ++inner->reads;
    auto it = inner->blocks.upper_bound(id);
    if (it == inner->blocks.begin()) return std::nullopt;
    --it;
    if (it->first.peer != id.peer || (must_hold && id.counter >= it->second.end)) {
      return std::nullopt;
    }
    return nodes_of(it->second);
  };
  DagNodeSource source;
  source.get_dag_nodes_that_contains = [lookup](const ID& id) { return lookup(id, true); };
  source.get_last_dag_nodes_for_peer = [lookup](PeerID peer) {
    return lookup(ID{peer, std::numeric_limits<Counter>::max()}, false);
  };
  source.corrupt_block_error = [inner]() {
    std::lock_guard lock(inner->mutex);
    return inner->corrupt;
  };
  return source;
}

}  // namespace quom
