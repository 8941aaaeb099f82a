// Random concurrent histories integrated into trackers in several causal orders: every order gives
// the unit order of a plain model that integrates unit by unit, and the diff between any two
// versions turns the content at one into the content at the other.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quom-internal/container/richtext/tracker/tests/tracker_model.h"
#include "quom-internal/utils/overloaded.h"

namespace quom::richtext {
namespace {
namespace tracker_model_test_local {

using testing::ModelChange;

// Every unit of the rope in document order, hidden ones too, by the id that inserted it.
std::vector<ID> rope_ids(const Tracker& t) {
  std::vector<ID> out;
  for (const FugueSpan& s : t.rope().tree()) {
    for (uint32_t k = 0; k < s.len(); ++k) out.push_back(s.id_at(k));
  }
  return out;
}

// The real ids of the units the tracker shows.
std::vector<ID> shown(const Tracker& t) {
  std::vector<ID> out;
  for (const FugueSpan& s : t.rope().tree()) {
    if (!s.status.is_activated()) continue;
    for (uint32_t k = 0; k < s.len(); ++k) {
      out.push_back(s.real_id.value().to_id().inc(static_cast<Counter>(k)));
    }
  }
  return out;
}

std::vector<ID> apply_diff(std::vector<ID> content, CrdtRopeDiff diff) {
  std::vector<ID> out;
  size_t at = 0;
  while (std::optional<CrdtRopeDelta> step = diff.next()) {
    std::visit(Overloaded{
                   [&](const CrdtRopeDelta::Retain& r) {
                     EXPECT_LE(at + r.len, content.size());
                     for (size_t i = 0; i < r.len; ++i) out.push_back(content[at++]);
                   },
                   [&](const CrdtRopeDelta::Delete& d) { at += d.len; },
                   [&](const CrdtRopeDelta::Insert& i) {
                     for (uint32_t k = 0; k < i.chunk.len(); ++k) {
                       out.push_back(i.id.inc(static_cast<Counter>(k)));
                     }
                   },
               },
               step->value);
  }
  EXPECT_LE(at, content.size());
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(std::min(at, content.size())),
             content.end());
  return out;
}

Tracker integrate(const std::vector<ModelChange>& history, const std::vector<size_t>& order) {
  Tracker t;
  for (size_t i : order) {
    const ModelChange& c = history[i];
    t._checkout(c.version, false);
    for (const testing::ModelOp& op : c.ops) {
      EXPECT_TRUE(testing::apply_to_tracker(t, c.peer, op).ok());
    }
  }
  return t;
}

TEST(TrackerModel, EveryCausalOrderConvergesOnTheModelAndDiffsBridgeVersions) {
  struct Config {
    std::string_view name;
    testing::HistoryConfig history;
  };
  const Config kConfigs[] = {
      {"two peers", {2, 30, false}},
      {"three peers", {3, 40, false}},
      {"three peers with moves", {3, 40, true}},
      // Diffs across whole branches: checkouts of hundreds of leaves at once.
      {"two peers, long branches", {2, 400, false}},
  };
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(config.name);
    for (uint32_t seed = 1; seed <= 25; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      testing::Model model;
      const std::vector<ModelChange> history = testing::random_history(config.history, rng, model);
      std::vector<ID> want;
      for (const testing::Model::Unit& u : model.units()) want.push_back(u.id);
      std::vector<VersionVector> versions = {VersionVector()};
      for (const ModelChange& c : history) {
        VersionVector v = c.version;
        v.set(c.peer, c.end());
        versions.push_back(v);
      }
      for (int round = 0; round < 3; ++round) {
        Tracker t = integrate(history, testing::random_causal_order(history, rng));
        ASSERT_EQ(rope_ids(t), want);
        for (int pair = 0; pair < 8; ++pair) {
          const VersionVector& from = versions[rng() % versions.size()];
          const VersionVector& to = versions[rng() % versions.size()];
          const std::vector<ID> got = apply_diff(model.content_at(from), t.diff(from, to));
          ASSERT_EQ(got, model.content_at(to)) << "from " << from << " to " << to;
          ASSERT_EQ(shown(t), model.content_at(from));
        }
        t.rope().tree().check_invariants();
      }
    }
  }
}

}  // namespace tracker_model_test_local
}  // namespace
}  // namespace quom::richtext
