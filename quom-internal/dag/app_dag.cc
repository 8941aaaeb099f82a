// The graph's node map: lookup with lazy loading, block loading, dep break points, new changes
// and the rollback journal. Versions and lamports are in app_dag_version.cc, opening, committing
// and restoring an import checkpoint in app_dag_rollback.cc.
#include "quom-internal/dag/app_dag.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {
namespace {

template <class T>
void assert_eq(const T& left, const T& right) {
  if (!(left == right)) {
    QUOM_PANIC(
        fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
  }
}

}  // namespace

AppDag::AppDag(DagNodeSource change_store) : change_store_(std::move(change_store)) {}

AppDag::NodeMap::iterator AppDag::find_node(NodeMap& map, const ID& id) {
  auto it = map.upper_bound(id);
  if (it == map.begin()) return map.end();
  --it;
  if (it->first.peer != id.peer || !it->second->contains_counter(id.counter)) return map.end();
  return it;
}

AppDag::NodeMap::iterator AppDag::find_node_near(NodeMap& map, const ID& id) const {
  std::optional<NodeMap::iterator>& finger =
      node_fingers_[static_cast<size_t>(id.peer ^ (id.peer >> 32)) % kNodeFingers];
  if (finger) {
    // A few steps to a neighbour; further away, the map's own search.
    NodeMap::iterator it = *finger;
    for (int step = 0; step < 3 && it->first.peer == id.peer; ++step) {
      if (it->second->contains_counter(id.counter)) {
        finger = it;
        return it;
      }
      if (id.counter < it->first.counter) {
        if (it == map.begin()) break;
        --it;
      } else if (++it == map.end()) {
        break;
      }
    }
  }
  auto it = find_node(map, id);
  if (it != map.end()) finger = it;
  return it;
}

bool AppDag::is_trimmed(const ID& id) const {
  return id.counter >= 0 && id.counter < shallow_root_vv_.get(id.peer).value_or(0);
}

Result<std::optional<AppDagNode>, QuomError> AppDag::try_get(const ID& id) const {
  // A graph built here, not loaded from a snapshot, has nothing unparsed: no lock per lookup.
  if (any_unparsed_.load(std::memory_order_acquire) && !is_trimmed(id)) {
    while (true) {
      Counter boundary = unparsed_vv_.lock()->get(id.peer);
      if (boundary <= id.counter) break;
      std::optional<std::vector<AppDagNode>> nodes =
          change_store_.get_dag_nodes_that_contains(ID{id.peer, boundary - 1});
      if (!nodes) {
        if (std::optional<QuomError> e = change_store_.corrupt_block_error()) return err(*e);
        QUOM_PANIC(
            fmt::format("unparsed vv don't match with change store. Id:{} is not in change "
                        "store",
                        to_string(id)));
      }
      lazy_load_nodes_internal(std::move(*nodes), id.peer);
    }
  }
  {
    auto map = node_map_.lock();
    if (auto it = find_node_near(*map, id); it != map->end()) return std::optional(it->second);
  }
  if (pending_txn_node_ && (*pending_txn_node_)->peer == id.peer &&
      (*pending_txn_node_)->cnt <= id.counter) {
    if (!((*pending_txn_node_)->end() > id.counter)) {
      QUOM_PANIC("assertion failed: node.cnt + node.len as Counter > id.counter");
    }
    return std::optional(*pending_txn_node_);
  }
  return std::optional<AppDagNode>();
}

void AppDag::lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const {
  if (nodes.empty()) QUOM_PANIC("assertion failed: !nodes.is_empty()");
  auto map = node_map_.lock();
  std::vector<ID> cross_deps;
  {
    auto unparsed = unparsed_vv_.lock();
    if (!unparsed->contains(peer)) QUOM_PANIC("no entry found for key");
    Counter end_counter = unparsed->get(peer);
    if (!(end_counter <= nodes.back()->end())) {
      QUOM_PANIC("assertion failed: end_counter <= nodes_cnt_end");
    }
    auto points = unhandled_dep_points_.lock();
    for (AppDagNode& listed : nodes) {
      if (listed->cnt >= end_counter) break;
      AppDagNode node = listed->end() > end_counter
                            ? listed.slice(0, static_cast<uint64_t>(end_counter - listed->cnt))
                            : listed;
      for (const ID& d : node->deps) {
        if (d.peer != peer) cross_deps.push_back(d);
      }
      auto first = points->lower_bound(node->id_start());
      auto last = points->lower_bound(ID{peer, node->end()});
      if (first == last) {
        insert_node(*map, std::move(node));
        continue;
      }
      // Cut after each point, so that every point ends a node.
      std::vector<ID> split_at(first, last);
      uint64_t from = 0;
      for (const ID& p : split_at) {
        uint64_t to = static_cast<uint64_t>(p.counter - node->cnt) + 1;
        AppDagNode part = node.slice(from, to);
        part.mut().has_succ = true;
        insert_node(*map, std::move(part));
        from = to;
      }
      if (from < node->len) insert_node(*map, node.slice(from, node->len));
      for (const ID& p : split_at) {
        if (points->erase(p) == 0 || !rollback_recording_) continue;
        auto rollback = rollback_.lock();
        if (*rollback) (*rollback)->dep_point_log.push_back({UnhandledDepPointLog::Removed{p}});
      }
    }
    Counter first = nodes.front()->cnt;
    if (first == 0) {
      unparsed->remove(peer);
    } else {
      unparsed->set(peer, first);
    }
    any_unparsed_.store(!unparsed->empty(), std::memory_order_release);
  }
  for (const ID& d : cross_deps) handle_deps_break_points(*map, Frontiers(d), peer);
}

AppDag::NodeMap::iterator AppDag::insert_node(NodeMap& map, AppDagNode node) const {
  const ID key = node->id_start();
  auto old = map.find(key);
  record_map_entry_before_replacement(key,
                                      old == map.end() ? std::nullopt : std::optional(old->second));
  return map.insert_or_assign(key, std::move(node)).first;
}

void AppDag::handle_deps_break_points(NodeMap& map, const Frontiers& deps, PeerID peer) const {
  for (const ID& d : deps) {
    if (d.peer == peer) continue;
    auto it = find_node(map, d);
    if (it == map.end()) {
      if (unhandled_dep_points_.lock()->insert(d).second) record_unhandled_dep_point_added(d);
      continue;
    }
    AppDagNode& n = it->second;
    record_map_entry_before_replacement(n->id_start(), n);
    if (d == n->id_last()) {
      if (!n->has_succ) n.mut().has_succ = true;
      continue;
    }
    AppDagNode tail = n.slice(static_cast<uint64_t>(d.counter - n->cnt) + 1, n->len);
    AppDagNodeInner& head = n.mut();
    head.len -= tail->len;
    // Its last operation is now a dependency of the change.
    head.has_succ = true;
    insert_node(map, std::move(tail));
  }
}

void AppDag::ensure_newest_node_loaded(PeerID peer, Counter counter) const {
  // A document that made its history itself has nothing unparsed: no lock per commit.
  if (!any_unparsed_.load(std::memory_order_acquire)) return;
  {
    auto unparsed = unparsed_vv_.lock();
    if (!unparsed->contains(peer) || unparsed->get(peer) < counter) return;
  }
  std::optional<std::vector<AppDagNode>> nodes = change_store_.get_last_dag_nodes_for_peer(peer);
  if (!nodes) {
    QUOM_PANIC(
        fmt::format("unparsed vv don't match with change store. Peer:{} is not in change "
                    "store",
                    peer));
  }
  lazy_load_nodes_internal(std::move(*nodes), peer);
}

void AppDag::reset_to_txn_start(const Frontiers& oplog_frontiers, PeerID peer,
                                Counter first_counter) {
  if (pending_txn_node_) {
    spare_txn_node_ = std::move(pending_txn_node_);
    pending_txn_node_.reset();
  }
  frontiers_ = oplog_frontiers;
  if (first_counter <= 0) {
    vv_.remove(peer);
  } else {
    vv_.set(peer, first_counter);
  }
}

bool AppDag::extend_tail_by_commit(const ID& id, Lamport lamport, const Frontiers& deps,
                                   Counter len) {
  // Typing: the committed transaction's run continues the node its peer's last change extended
  // or added. The general way takes the same steps, after the checks and the search this path
  // does not need; anything else about the graph (an import's journal, unparsed nodes, a
  // poisoned map) goes that way.
  if (tail_ && pending_txn_node_ && !rollback_recording_ &&
      !any_unparsed_.load(std::memory_order_acquire) && !node_map_.is_poisoned()) {
    AppDagNode& last = (*tail_)->second;
    const ID* const dep = deps.single();
    const Counter end = id.counter + len;
    if (dep && dep->peer == id.peer && last->peer == id.peer && last->end() == id.counter &&
        !last->has_succ && static_cast<Lamport>(last->lamport + last->len) == lamport &&
        vv_.get(id.peer) == end) {
      spare_txn_node_ = std::move(pending_txn_node_);
      pending_txn_node_.reset();
      AppDagNodeInner& m = last.mut();
      m.len = static_cast<uint64_t>(end - m.cnt);
      return true;
    }
  }
  return false;
}

void AppDag::handle_new_change_in_general(const ID& id, Lamport lamport, const Frontiers& deps,
                                          Counter len, bool from_txn) {
  const PeerID peer = id.peer;
  const Counter end = id.counter + len;
  if (from_txn) {
    if (!pending_txn_node_) QUOM_PANIC("assertion failed: self.pending_txn_node.take().is_some()");
    spare_txn_node_ = std::move(pending_txn_node_);
    pending_txn_node_.reset();
    // Checked inline: the message is built only when it fails.
    if (vv_.get(peer) != end) assert_eq(vv_.get(peer), end);
  } else {
    frontiers_.update_frontiers_on_new_change(ID{peer, end - 1}, deps);
    if (pending_txn_node_) QUOM_PANIC("assertion failed: self.pending_txn_node.is_none()");
    assert_eq(vv_.get(peer), id.counter);
    vv_.set(peer, std::max(vv_.get(peer), end));
  }

  std::optional<ID> dep = deps.as_single();
  if (dep && dep->peer == peer) {
    // A document that made its history itself has nothing unparsed: no call per commit.
    if (any_unparsed_.load(std::memory_order_acquire)) {
      ensure_newest_node_loaded(peer, id.counter);
    }
    // The graph changes only under the op log's lock, which the caller holds: no other thread
    // can reach the node map, and a commit takes no lock of its own for it.
    NodeMap& map = node_map_.get_mut();
    const NodeMap::iterator it = newest_node_of(map, peer, id.counter);
    AppDagNode& last = it->second;
    bool record = false;
    if (rollback_recording_) {
      auto rollback = rollback_.lock();
      record = *rollback && (*rollback)->vv->contains(peer) &&
               (*rollback)->vv->get(peer) == id.counter && last->cnt < id.counter;
    }
    if (record) record_map_entry_before_replacement(last->id_start(), last);
    if (!last->has_succ) {
      if (last->peer != peer) QUOM_PANIC("peer id is not the same");
      if (last->end() != id.counter) QUOM_PANIC("counter is not continuous");
      if (static_cast<Lamport>(last->lamport + last->len) != lamport) {
        QUOM_PANIC("lamport is not continuous");
      }
      AppDagNodeInner& m = last.mut();
      m.len = static_cast<uint64_t>(end - m.cnt);
      m.has_succ = false;
      tail_ = it;
      return;
    }
  }
  add_change_node(id, lamport, deps, len);
}

AppDag::NodeMap::iterator AppDag::newest_node_of(NodeMap& map, PeerID peer, Counter counter) {
  // Nothing of the peer lies at or past its version, so a node ending there is its newest.
  if (tail_ && (*tail_)->first.peer == peer && (*tail_)->second->end() == counter) return *tail_;
  auto it = map.upper_bound(ID{peer, std::numeric_limits<Counter>::max()});
  if (it == map.begin()) QUOM_PANIC("the peer's newest node must be loaded");
  return --it;
}

void AppDag::add_change_node(const ID& id, Lamport lamport, const Frontiers& deps, Counter len) {
  auto map = node_map_.lock();
  AppDagNode node = AppDagNode::make({.peer = id.peer,
                                      .cnt = id.counter,
                                      .lamport = lamport,
                                      .deps = deps,
                                      .len = static_cast<uint64_t>(len),
                                      .has_succ = false,
                                      .vv = {}});
  tail_ = insert_node(*map, std::move(node));
  handle_deps_break_points(*map, deps, id.peer);
}

void AppDag::update_version_on_new_local_op(const Frontiers& deps, const ID& start_id,
                                            Lamport lamport, uint64_t len) {
  const int64_t last64 = std::min<int64_t>(int64_t{start_id.counter} + int64_t(len) - 1,
                                           std::numeric_limits<Counter>::max());
  const Counter last = static_cast<Counter>(last64);
  const Counter next = last == std::numeric_limits<Counter>::max() ? last : last + 1;
  if (next <= 0) {
    vv_.remove(start_id.peer);
  } else {
    vv_.set(start_id.peer, next);
  }
  frontiers_.update_frontiers_on_new_change(ID{start_id.peer, last}, deps);
  if (pending_txn_node_) {
    const AppDagNodeInner& p = **pending_txn_node_;
    std::optional<ID> dep = deps.as_single();
    if (!(p.peer == start_id.peer && p.end() == start_id.counter && dep &&
          dep->peer == start_id.peer)) {
      QUOM_PANIC(
          "assertion failed: node.peer == start_id.peer && node.cnt + node.len as Counter "
          "== start_id.counter && deps.len() == 1 && deps.as_single().unwrap().peer == "
          "start_id.peer");
    }
    pending_txn_node_->mut().len += len;
  } else if (spare_txn_node_) {
    // One node per transaction: the last one's storage is taken again (copied only if a reader
    // still holds it).
    pending_txn_node_ = std::move(spare_txn_node_);
    spare_txn_node_.reset();
    AppDagNodeInner& node = pending_txn_node_->mut();
    node.peer = start_id.peer;
    node.cnt = start_id.counter;
    node.lamport = lamport;
    node.deps = deps;
    node.len = len;
    node.has_succ = false;
    node.vv.reset_unshared();  // mut() made the node this DAG's alone
  } else {
    pending_txn_node_ = AppDagNode::make({.peer = start_id.peer,
                                          .cnt = start_id.counter,
                                          .lamport = lamport,
                                          .deps = deps,
                                          .len = len,
                                          .has_succ = false,
                                          .vv = {}});
  }
}

void AppDag::record_map_entry_before_replacement(const ID& key,
                                                 std::optional<AppDagNode> old) const {
  if (!rollback_recording_) return;
  auto rollback = rollback_.lock();
  if (!*rollback) return;
  AppDagRollback& r = **rollback;
  if (key.counter < r.vv->get(key.peer) && !r.replaced_entries.contains(key)) {
    r.replaced_entries.emplace(key, std::move(old));
  }
}

void AppDag::record_unhandled_dep_point_added(const ID& id) const {
  if (!rollback_recording_) return;
  auto rollback = rollback_.lock();
  if (*rollback) (*rollback)->dep_point_log.push_back({UnhandledDepPointLog::Added{id}});
}

std::vector<AppDagNode> AppDag::loaded_nodes() const {
  auto map = node_map_.lock();
  std::vector<AppDagNode> out;
  out.reserve(map->size());
  for (const auto& [key, node] : *map) out.push_back(node);
  return out;
}

VersionVector AppDag::unparsed_vv() const {
  return *unparsed_vv_.lock();
}

std::vector<ID> AppDag::unhandled_dep_points() const {
  auto points = unhandled_dep_points_.lock();
  return {points->begin(), points->end()};
}

}  // namespace quom
