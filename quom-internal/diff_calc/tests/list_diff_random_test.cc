// Random list and movable-list histories of two or three peers (moves and sets included): for
// random version pairs, the states at the first given the diff equal the states one calculation
// from the empty version gives at the second, through kept and once calculators, and every
// movable-list element stands where, with the value, the op log's history cache says.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/list_history_gen.h"

namespace quom {
namespace {
namespace list_diff_random_test_local {

using list_test::ListHistory;
using list_test::ListHistoryGen;
using list_test::MovableElement;
using list_test::root_list;
using list_test::root_movable;
using list_test::States;
using list_test::states_at;
using testing::IsOk;

void expect_as_the_history_cache_says(const ListHistory& h, const VersionVector& vv,
                                      const std::vector<MovableElement>& elements) {
  auto cache = h.oplog.history_cache().lock();
  if (cache->ensure_checkout()) cache->init_cache_by_visit_all_change_slow(true, false);
  const MovableListHistoryCache& lists = cache->checkout()->movable_list;
  for (const MovableElement& e : elements) {
    std::optional<IdFull> pos = lists.last_pos(e.elem, vv, kNoLamportBound, cache->changes());
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(pos->idlp(), e.pos);
    std::optional<MovableListValueAt> value =
        lists.last_value(e.elem, vv, kNoLamportBound, cache->changes());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->value, e.value);
    EXPECT_EQ(value->set_by, e.value_id);
  }
}

TEST(ListDiffRandom, StatesGivenTheDiffReachTheTarget) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ListHistory h;
    const ListHistoryGen g(h, rng, 2 + static_cast<int>(seed % 2), 40);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::vector<VersionVector> versions = g.versions();
    versions.push_back(VersionVector());
    versions.push_back(h.vv());
    const ContainerIdx list = h.idx(root_list()), movable = h.idx(root_movable());
    DiffCalculator kept = DiffCalculator::kept();
    VersionVector kept_at;  // the kept calculator also walks a chain, as a document does
    for (int pair = 0; pair < 40; ++pair) {
      VersionVector from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      const bool chain = pair % 3 == 0;
      if (chain) from = kept_at;
      SCOPED_TRACE(from.debug_string() + " -> " + to.debug_string());
      States states = states_at(h, from);
      DiffCalculator once = DiffCalculator::once();
      // A once calculator serves imports (`to` holds `from`) and undo rollbacks (`from` holds
      // `to`): between concurrent versions its diffs apply in Import mode, which takes from
      // both sides, so a target without `from` is the kept calculator's.
      const bool use_once =
          pair % 3 == 1 && from.partial_cmp(to) != std::partial_ordering::unordered;
      Result<DiffCalcResult, QuomError> r = h.diff(use_once ? once : kept, from, to);
      ASSERT_THAT(r, IsOk());
      if (!use_once) kept_at = to;
      states.apply(r.value());
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      const States want = states_at(h, to);
      EXPECT_EQ(states.list(list), want.list(list));
      EXPECT_EQ(states.movable(movable), want.movable(movable));
      expect_as_the_history_cache_says(h, to, states.movable(movable));
    }
  }
}

}  // namespace list_diff_random_test_local
}  // namespace
}  // namespace quom
