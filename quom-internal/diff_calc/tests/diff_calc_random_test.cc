// Random map histories of three peers (nested maps, deletions, concurrent sets): for random
// version pairs, the document state at `from` given the diff to `to` equals the state built at
// `to` and the model of the greatest (Lamport, peer) per key; a second op log that imports the
// other peers' changes reaches the same values through a Once calculator.
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/diff_calc/tests/diff_calc_test_util.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {
namespace diff_calc_random_test_local {

using calc_test::in_arena;
using diff_calc_test::History;
using diff_calc_test::root_map;
using testing::IsOk;

// By the container's text form.
using Entries = std::map<std::string, std::map<std::string, MapValue>>;

constexpr PeerID kPeers = 3;
const char* const kKeys[] = {"a", "b", "c"};

struct Write {
  ContainerID map;
  std::string key;
  MapValue value;
  ID id;
};

// A random history in op log `h`: every change of a peer sees that peer's view, which now and
// then takes in another peer's.
struct Generated {
  std::vector<Change> changes;  // in causal order
  std::vector<Write> writes;
  std::vector<VersionVector> versions;  // each peer's view after each step

  Generated(History& h, std::mt19937& rng, int steps) {
    std::vector<VersionVector> views(kPeers + 1);
    // The maps, with the op that created each (none for the root).
    std::vector<std::pair<ContainerID, std::optional<ID>>> maps = {{root_map(), std::nullopt}};
    for (int step = 0; step < steps; ++step) {
      const PeerID peer = 1 + rng() % kPeers;
      VersionVector& view = views[peer];
      if (rng() % 3 == 0) view.extend_to_include_vv(views[1 + rng() % kPeers]);
      const Frontiers deps = h.frontiers_of(view);
      const Counter start = h.oplog.dag().vv().get(peer);
      std::vector<diff_calc_test::Set> sets;
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) {
        std::vector<ContainerID> visible;
        for (const auto& [map, by] : maps) {
          if (!by || view.includes_id(*by) || (by->peer == peer && by->counter >= start)) {
            visible.push_back(map);
          }
        }
        const ContainerID map = visible[rng() % visible.size()];
        const std::string key = kKeys[rng() % 3];
        const uint32_t dice = rng() % 10;
        std::optional<QuomValue> value;
        if (dice < 2) {
          const ID by{peer, start + i};
          const ContainerID sub = diff_calc_test::child(ContainerType::Map, by);
          maps.emplace_back(sub, by);
          value = QuomValue(sub);
        } else if (dice < 8) {
          value = QuomValue(static_cast<int64_t>(rng() % 100));
        }
        sets.push_back({map, key, value});
      }
      Change c = diff_calc_test::make_change(h.oplog, h.arena, peer, deps, sets);
      for (size_t i = 0; i < sets.size(); ++i) {
        const ID id{peer, c.id.counter + static_cast<Counter>(i)};
        writes.push_back({sets[i].map, sets[i].key,
                          MapValue{sets[i].value, c.lamport + static_cast<Lamport>(i), peer}, id});
      }
      changes.push_back(c);
      h.oplog.insert_new_change(std::move(c), false);
      view.set(peer, start + n);
      versions.push_back(view);
    }
  }

  // The greatest (Lamport, peer) per key among the writes `vv` holds.
  Entries model(const VersionVector& vv) const {
    Entries out;
    for (const Write& w : writes) {
      if (!vv.includes_id(w.id)) continue;
      auto [it, inserted] = out[to_string(w.map)].try_emplace(w.key, w.value);
      const MapValue& old = it->second;
      if (!inserted &&
          (w.value.lamp > old.lamp || (w.value.lamp == old.lamp && w.value.peer > old.peer))) {
        it->second = w.value;
      }
    }
    return out;
  }
};

// A document state over the op log's arena that takes a calculation's records as the import and
// checkout paths hand them over.
class StateAt {
 public:
  explicit StateAt(const SharedArena& arena)
      : doc_(std::make_shared<QuomDocInner>(arena)),
        state_(arena, Configure(), std::make_shared<std::atomic<PeerID>>(100), doc_) {}

  void apply(DiffCalcResult result, const Frontiers& to, EventTriggerKind by) {
    InternalDocDiff diff{InternalString(""), by, std::move(result.diffs), to};
    ASSERT_THAT(state_.apply_diff(std::move(diff), result.mode), IsOk());
    EXPECT_EQ(state_.frontiers, to);
  }

  // Every map's entries, tombstones included, by the map's text form; maps without entries are
  // left out.
  Entries entries() {
    Entries out;
    state_.store.inner().iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper& w) {
      const MapState* map = w.state() == nullptr ? nullptr : w.state()->as<MapState>();
      if (map == nullptr || map->is_state_empty()) return;
      out.emplace(to_string(*state_.arena.idx_to_id(idx)), diff_calc_test::entries_of(*map));
    });
    return out;
  }

 private:
  std::shared_ptr<QuomDocInner> doc_;
  DocState state_;
};

// The document state at `vv`: the diff from the empty version applied to an empty state.
std::unique_ptr<StateAt> state_at(const History& h, const VersionVector& vv) {
  auto state = std::make_unique<StateAt>(h.arena);
  Result<DiffCalcResult, QuomError> r = h.diff_once(VersionVector(), vv);
  EXPECT_THAT(r, IsOk());
  if (r.ok()) state->apply(std::move(r).value(), h.frontiers_of(vv), EventTriggerKind::kCheckout);
  return state;
}

TEST(DiffCalcRandom, StatesGivenTheDiffReachTheTargetAndTheModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    History h;
    const Generated g(h, rng, 40);
    std::vector<VersionVector> versions = g.versions;
    versions.push_back(VersionVector());
    versions.push_back(h.vv());
    DiffCalculator kept = DiffCalculator::kept();
    for (int pair = 0; pair < 25; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      std::unique_ptr<StateAt> state = state_at(h, from);
      ASSERT_EQ(state->entries(), g.model(from));
      DiffCalculator once = DiffCalculator::once();
      Result<DiffCalcResult, QuomError> r = h.diff(pair % 2 ? kept : once, from, to);
      ASSERT_THAT(r, IsOk());
      state->apply(std::move(r).value(), h.frontiers_of(to), EventTriggerKind::kCheckout);
      const Entries want = g.model(to);
      EXPECT_EQ(state->entries(), want);
      EXPECT_EQ(state_at(h, to)->entries(), want);
    }
  }
}

TEST(DiffCalcRandom, AnImportThroughAOnceCalculatorReachesTheSameValues) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    History a;
    const Generated g(a, rng, 40);
    // B holds what one peer had seen half way, and imports the rest in a shuffled order.
    const VersionVector known = g.versions[g.versions.size() / 2];
    History b;
    std::vector<Change> rest;
    for (const Change& c : g.changes) {
      Change mine = in_arena(c, a.arena, b.arena);
      if (known.includes_id(c.id)) {
        b.oplog.insert_new_change(std::move(mine), false);
      } else {
        rest.push_back(std::move(mine));
      }
    }
    ASSERT_EQ(b.vv(), known);
    std::unique_ptr<StateAt> state = state_at(b, known);
    std::shuffle(rest.begin(), rest.end(), rng);
    ASSERT_THAT(apply_decoded_changes_to_oplog(b.oplog, std::move(rest)), IsOk());
    ASSERT_EQ(b.vv(), a.vv());

    DiffCalculator once = DiffCalculator::once();
    Result<DiffCalcResult, QuomError> r = b.diff(once, known, b.vv());
    ASSERT_THAT(r, IsOk());
    state->apply(std::move(r).value(), b.frontiers_of(b.vv()), EventTriggerKind::kImport);
    EXPECT_EQ(state->entries(), g.model(a.vv()));
  }
}

}  // namespace diff_calc_random_test_local
}  // namespace
}  // namespace quom
