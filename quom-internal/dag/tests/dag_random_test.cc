// Random multi-peer histories checked against a plain model: the version vector of every id is
// the union of its change's dependencies' histories, and heads are the ids no other head covers.
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/causal_iter.h"
#include "quom-internal/dag/critical_version.h"
#include "quom-internal/dag/shrink_frontiers.h"

namespace quom {
namespace {
namespace dag_random_test_local {

using ::quom::testing::IsOkAndHolds;

class Model {
 public:
  // A change of `peer` on top of `seen` (made downward closed with the peer's own history).
  DagChange add(PeerID peer, VersionVector seen, Counter len) {
    Counter next = vv_.get(peer);
    if (next > 0) seen.extend_to_include_vv(vv_of(ID{peer, next - 1}));
    Frontiers deps = heads(seen);
    Lamport lamport = 0;
    for (const ID& d : deps) lamport = std::max(lamport, lamport_of(d) + 1);
    DagChange c{ID{peer, next}, lamport, deps, len};
    by_peer_[peer].push_back(changes_.size());
    changes_.push_back({c, seen});
    vv_.set(peer, c.end());
    return c;
  }

  VersionVector vv_of(const ID& id) const {
    const Entry& e = entry_of(id);
    VersionVector vv = e.deps_vv;
    vv.set(id.peer, id.counter + 1);
    return vv;
  }
  Lamport lamport_of(const ID& id) const {
    const Entry& e = entry_of(id);
    return e.change.lamport + Lamport(id.counter - e.change.id.counter);
  }
  // The dependencies of one operation.
  Frontiers deps_of(const ID& id) const {
    const Entry& e = entry_of(id);
    return id.counter == e.change.id.counter ? e.change.deps
                                             : Frontiers(ID{id.peer, id.counter - 1});
  }
  Frontiers heads(const VersionVector& vv) const {
    std::vector<ID> out;
    for (const auto& [p, end] : vv) {
      if (end <= 0) continue;
      bool covered = false;
      for (const auto& [q, other_end] : vv) {
        if (q != p && other_end > 0 && vv_of(ID{q, other_end - 1}).get(p) >= end) covered = true;
      }
      if (!covered) out.push_back(ID{p, end - 1});
    }
    return Frontiers(std::move(out));
  }

  ID random_id(std::mt19937& rng) const {
    const DagChange& c = changes_[rng() % changes_.size()].change;
    return ID{c.id.peer, c.id.counter + Counter(rng() % c.len)};
  }
  // A downward-closed version: the histories of a few random ids.
  VersionVector random_version(std::mt19937& rng) const {
    VersionVector vv;
    if (changes_.empty()) return vv;
    for (unsigned i = rng() % 3; i > 0; --i) vv.extend_to_include_vv(vv_of(random_id(rng)));
    return vv;
  }

  const VersionVector& vv() const { return vv_; }
  size_t ops() const {
    size_t n = 0;
    for (const auto& e : changes_) n += size_t(e.change.len);
    return n;
  }

 private:
  struct Entry {
    DagChange change;
    VersionVector deps_vv;
  };
  const Entry& entry_of(const ID& id) const {
    for (size_t i : by_peer_.at(id.peer)) {
      const DagChange& c = changes_[i].change;
      if (c.id.counter <= id.counter && id.counter < c.end()) return changes_[i];
    }
    QUOM_PANIC("id not in the model");
  }

  std::vector<Entry> changes_;
  std::map<PeerID, std::vector<size_t>> by_peer_;
  VersionVector vv_;
};

void check_versions(const AppDag& dag, const Model& model, std::mt19937& rng) {
  EXPECT_THAT(dag.try_frontiers_to_vv(model.heads(model.vv())),
              IsOkAndHolds(std::optional(model.vv())));
  EXPECT_THAT(dag.try_vv_to_frontiers(model.vv()), IsOkAndHolds(model.heads(model.vv())));
  for (int i = 0; i < 20; ++i) {
    const VersionVector v = model.random_version(rng);
    const Frontiers heads = model.heads(v);
    SCOPED_TRACE(v.debug_string());
    EXPECT_THAT(dag.try_vv_to_frontiers(v), IsOkAndHolds(heads));
    EXPECT_THAT(dag.try_frontiers_to_vv(heads), IsOkAndHolds(std::optional(v)));
    std::vector<ID> tops;
    for (const auto& [p, end] : v) tops.push_back(ID{p, end - 1});
    EXPECT_THAT(version::try_shrink_frontiers(Frontiers(tops), dag), IsOkAndHolds(heads));
    const ID x = model.random_id(rng);
    EXPECT_EQ(dag.get_vv(x)->to_vv(), model.vv_of(x));
    EXPECT_THAT(dag.try_get_lamport(x), IsOkAndHolds(std::optional(model.lamport_of(x))));

    // Every line of both versions passes through the critical version, so it lies in both
    // histories, and every id it covers is covered by both.
    const VersionVector w = model.random_version(rng);
    auto critical = dag::latest_single_head_critical_version(heads, model.heads(w), dag);
    ASSERT_TRUE(critical.ok());
    if (critical.value() && !v.empty() && !w.empty()) {
      const ID c = *critical.value()->as_single();
      EXPECT_TRUE(v.includes_id(c) && w.includes_id(c)) << c;
      const VersionVector below = model.vv_of(c);
      EXPECT_TRUE(below <= v && below <= w) << c;
    }
  }
}

void check_causal_order(const AppDag& dag, const Model& model, std::mt19937& rng) {
  const VersionVector from = model.random_version(rng);
  auto it = DagCausalIter::try_new(dag, model.heads(from), from.diff(model.vv()).right);
  ASSERT_TRUE(it.ok());
  std::set<ID> done;
  size_t yielded = 0;
  while (std::optional<CausalSlice> s = it.value().next()) {
    for (uint32_t k = s->start; k < s->end; ++k) {
      const ID op{s->node->peer, s->node->cnt + Counter(k)};
      ASSERT_FALSE(from.includes_id(op) || done.contains(op)) << op;
      for (const ID& d : model.deps_of(op)) {
        ASSERT_TRUE(from.includes_id(d) || done.contains(d)) << op << " before its dep " << d;
      }
      done.insert(op);
      ++yielded;
    }
  }
  size_t before = 0;
  for (const auto& [p, end] : from) before += size_t(std::max(end, 0));
  EXPECT_EQ(yielded + before, model.ops());
}

TEST(AppDagRandom, VersionsAndCausalOrderMatchTheModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Model model;
    MemDagNodeStore store;
    AppDag eager(store.source());
    const PeerID peers = 2 + rng() % 4;
    std::map<PeerID, std::vector<DagChange>> per_peer;
    for (int i = 0; i < 60; ++i) {
      const PeerID peer = 1 + rng() % peers;
      VersionVector seen = model.random_version(rng);
      DagChange c = model.add(peer, seen, Counter(1 + rng() % 4));
      eager.handle_new_change(c, false);
      per_peer[peer].push_back(c);
    }
    // Blocks of one to three changes.
    for (auto& [peer, changes] : per_peer) {
      for (size_t i = 0; i < changes.size();) {
        size_t n = std::min<size_t>(1 + rng() % 3, changes.size() - i);
        store.push_block({changes.begin() + i, changes.begin() + i + n});
        i += n;
      }
    }
    EXPECT_EQ(eager.frontiers(), model.heads(model.vv()));
    EXPECT_EQ(eager.vv(), model.vv());
    check_versions(eager, model, rng);
    check_causal_order(eager, model, rng);

    // The same history loaded lazily, in a random order of lookups.
    AppDag lazy(store.source());
    ASSERT_TRUE(lazy.set_snapshot_version(model.vv(), model.heads(model.vv()), std::nullopt).ok());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(lazy.try_get(model.random_id(rng)).ok());
    check_versions(lazy, model, rng);
    check_causal_order(lazy, model, rng);
    for (const auto& [peer, end] : model.vv()) ASSERT_TRUE(lazy.try_get(ID{peer, 0}).ok());
    EXPECT_TRUE(lazy.unhandled_dep_points().empty());
    EXPECT_TRUE(lazy.unparsed_vv().empty());
  }
}

}  // namespace dag_random_test_local
}  // namespace
}  // namespace quom
