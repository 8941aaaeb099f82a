// The graph's versions: node version vectors, frontiers <-> version vectors, lamports, the shallow
// root checks and the version set by a snapshot.
#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/shrink_frontiers.h"

namespace quom {

Result<ImVersionVector, QuomError> AppDag::try_ensure_vv_for(const AppDagNode& node) const {
  if (std::optional<ImVersionVector> vv = node->vv.get()) return *vv;
  // Explicit stack: a node comes back after the deps it waits for, so deep histories need no deep
  // call stack.
  boost::container::small_vector<AppDagNode, 4> stack{node};
  while (!stack.empty()) {
    AppDagNode n = std::move(stack.back());
    stack.pop_back();
    if (n->vv.get()) continue;
    if (n->deps == shallow_root_deps_) {
      n->vv.set(shallow_root_vv_);
      continue;
    }
    bool waits = false;
    for (const ID& d : n->deps) {
      std::optional<AppDagNode> m = QUOM_TRY(try_get(d));
      if (!m) {
        if (!is_trimmed(d)) QUOM_PANIC("deps should be in the dag");
        continue;
      }
      if ((*m)->vv.get()) continue;
      if (!waits) stack.push_back(n);
      waits = true;
      stack.push_back(std::move(*m));
    }
    if (waits) continue;
    ImVersionVector ans;
    bool first = true;
    for (const ID& d : n->deps) {
      std::optional<AppDagNode> m = QUOM_TRY(try_get(d));
      if (!m) {
        ans.extend_to_include_vv(shallow_root_vv_);
        first = false;
        continue;
      }
      std::optional<ImVersionVector> dep_vv = (*m)->vv.get();
      QUOM_CHECK(dep_vv.has_value());
      if (first) {
        ans = std::move(*dep_vv);
        first = false;
      } else {
        ans.extend_to_include_vv(*dep_vv);
      }
      // A dep may be reached through another dep's history too: never lower the entry.
      ans.insert((*m)->peer, std::max((*m)->end(), ans.get((*m)->peer).value_or(0)));
    }
    n->vv.set(std::move(ans));
  }
  return *node->vv.get();
}

std::optional<ImVersionVector> AppDag::get_vv(const ID& id) const {
  auto node = try_get(id);
  if (!node.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  if (!node.value()) return std::nullopt;
  auto vv = try_ensure_vv_for(*node.value());
  if (!vv.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  vv.value().insert(id.peer, id.counter + 1);
  return std::move(vv).value();
}

Result<std::optional<VersionVector>, QuomError> AppDag::try_frontiers_to_vv(
    const Frontiers& f) const {
  if (f == shallow_root_deps_) return std::optional(shallow_root_vv_.to_vv());
  VersionVector vv;
  for (const ID& id : f) {
    std::optional<AppDagNode> node = QUOM_TRY(try_get(id));
    if (!node) return std::optional<VersionVector>();
    vv.extend_to_include_vv(QUOM_TRY(try_ensure_vv_for(*node)));
    Counter next = id.counter == std::numeric_limits<Counter>::max() ? id.counter : id.counter + 1;
    if (vv.get(id.peer) < next) vv.set(id.peer, next);
  }
  return std::optional(std::move(vv));
}

Result<Frontiers, QuomError> AppDag::try_vv_to_frontiers(const VersionVector& vv) const {
  if (vv.empty()) return Frontiers();
  std::vector<ID> candidates;
  for (const auto& [peer, end] : vv) {
    if (end <= 0 || shallow_root_vv_.get(peer).value_or(0) >= end) continue;
    candidates.push_back(ID{peer, end - 1});
  }
  if (candidates.empty()) return shallow_root_frontiers_;
  return version::try_shrink_frontiers(Frontiers(std::move(candidates)), *this);
}

Result<std::optional<Lamport>, QuomError> AppDag::try_get_lamport(const ID& id) const {
  std::optional<AppDagNode> node = QUOM_TRY(try_get(id));
  if (!node) return std::optional<Lamport>();
  if (!(id.counter >= (*node)->cnt)) QUOM_PANIC("assertion failed: id.counter >= node.cnt");
  if (id.counter >= (*node)->end()) return std::optional<Lamport>();
  return std::optional(static_cast<Lamport>((*node)->lamport + (id.counter - (*node)->cnt)));
}

Result<std::optional<Lamport>, QuomError> AppDag::try_get_change_lamport_from_deps(
    const Frontiers& deps) const {
  Lamport lamport = 0;
  for (const ID& dep : deps) {
    std::optional<Lamport> x = QUOM_TRY(try_get_lamport(dep));
    if (!x) return std::optional<Lamport>();
    lamport = std::max(lamport, *x + 1);
  }
  return std::optional(lamport);
}

bool AppDag::calc_unknown_lamport_change(DagChange& change) const {
  for (const ID& dep : change.deps) {
    auto x = try_get_lamport(dep);
    if (!x.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
    if (!x.value()) return false;
    change.lamport = std::max(change.lamport, *x.value() + 1);
  }
  return true;
}

bool AppDag::is_before_shallow_root(const Frontiers& f) const {
  if (shallow_root_vv_.empty()) return false;
  if (f.empty()) return true;
  bool meets_root = false;
  for (const ID& id : f) {
    if (is_trimmed(id)) return true;
    for (const ID& root : shallow_root_frontiers_) meets_root = meets_root || root == id;
  }
  return meets_root && !(f == shallow_root_frontiers_);
}

Result<bool, QuomError> AppDag::try_import_deps_before_shallow_root(const Frontiers& deps) const {
  if (shallow_root_vv_.empty()) return false;
  if (deps.empty() || deps == shallow_root_deps_) return true;
  std::optional<VersionVector> v = QUOM_TRY(try_frontiers_to_vv(deps));
  if (v) return v->partial_cmp(shallow_root_vv_.to_vv()) == std::partial_ordering::less;
  for (const ID& dep : deps) {
    for (const ID& root : shallow_root_frontiers_) {
      if (root == dep) return false;
    }
  }
  for (const ID& dep : deps) {
    if (is_trimmed(dep)) return true;
  }
  return false;
}

Result<void, QuomError> AppDag::set_snapshot_version(VersionVector vv, Frontiers frontiers,
                                                     std::optional<ShallowRoot> shallow) {
  if (!vv_.empty()) QUOM_PANIC("assertion failed: self.vv.is_empty()");
  {
    auto unparsed = unparsed_vv_.lock();
    *unparsed = vv;
    any_unparsed_.store(!unparsed->empty(), std::memory_order_release);
  }
  vv_ = std::move(vv);
  frontiers_ = std::move(frontiers);
  if (!shallow) return {};
  // The snapshot's bytes name the root: a root the stored changes do not start at is damaged
  // input, a decode error, never a stop.
  if (shallow->frontiers.size() > 1) {
    return err(QuomError::DecodeError{
        fmt::format("Cannot import the snapshot: its shallow root holds {} ids, but a shallow "
                    "history starts at one id",
                    shallow->frontiers.size())});
  }
  if (std::optional<ID> root = shallow->frontiers.as_single()) {
    QUOM_TRY(load_snapshot_blocks_down_to(*root));
    std::optional<AppDagNode> node = QUOM_TRY(try_get(*root));
    if (!node) {
      return err(QuomError::DecodeError{
          fmt::format("Cannot import the snapshot: no stored change holds its shallow root {}",
                      to_string(*root))});
    }
    if ((*node)->id_start() != *root) {
      return err(QuomError::DecodeError{
          fmt::format("Cannot import the snapshot: its shallow root {} lies inside the stored "
                      "changes that start at {}",
                      to_string(*root), to_string((*node)->id_start()))});
    }
    shallow_root_deps_ = (*node)->deps;
  }
  shallow_root_frontiers_ = std::move(shallow->frontiers);
  shallow_root_vv_ = ImVersionVector::from_vv(shallow->vv);
  return {};
}

Result<void, QuomError> AppDag::load_snapshot_blocks_down_to(const ID& id) const {
  while (true) {
    const Counter boundary = unparsed_vv_.lock()->get(id.peer);
    if (boundary <= id.counter) return {};
    const ID below{id.peer, boundary - 1};
    std::optional<std::vector<AppDagNode>> nodes;
    if (boundary > 0) nodes = change_store_.get_dag_nodes_that_contains(below);
    if (!nodes) {
      if (std::optional<QuomError> e = change_store_.corrupt_block_error()) return err(*e);
      return err(QuomError::DecodeError{fmt::format(
          "Cannot import the snapshot: no stored change holds {}, which its version includes",
          to_string(boundary > 0 ? below : id))});
    }
    lazy_load_nodes_internal(std::move(*nodes), id.peer);
  }
}

}  // namespace quom
