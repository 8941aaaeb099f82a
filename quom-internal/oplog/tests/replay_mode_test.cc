#include "quom-internal/oplog/replay_mode.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/tests/replay_test_util.h"

namespace quom {
namespace {
namespace replay_mode_test_local {

using ::quom::testing::container;
using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::make_change;
using ::quom::testing::ReplayHistory;

constexpr PeerID kA = 1, kB = 2, kC = 3, kX = 4;
const ContainerIdx kCx = container(0), kCy = container(1), kCz = container(2);

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

Frontiers f(std::vector<ID> ids) {
  return Frontiers(std::move(ids));
}

Result<ReplayMode, QuomError> decide(const ReplayHistory& h, const Frontiers& from,
                                     const Frontiers& to) {
  return oplog::decide_replay_mode(h.dag, h.changes.lookup(), h.vv(from), from, h.vv(to), to);
}

// A0 on container x; a = A1 (x) and b = B0 (y) both on A0; from = {a, b}. Each case adds what
// `to` holds beyond it.
TEST(ReplayMode, ConcurrentBranches) {
  const Frontiers from = f({id(kA, 1), id(kB, 0)});
  struct Case {
    const char* name;
    std::vector<Change> added;
    Frontiers to;
    ReplayMode want;
  };
  const Case cases[] = {
      {"c on both heads: no branch point, the walk decides",
       {make_change(id(kC, 0), 2, {id(kA, 1), id(kB, 0)}, {{kCy}})},
       f({id(kC, 0)}),
       {from, DiffMode::kImportGreaterUpdates, std::nullopt}},
      {"c on a alone, other containers, from and b: the fast path",
       {make_change(id(kC, 0), 2, {id(kA, 1)}, {{kCz}})},
       f({id(kB, 0), id(kC, 0)}),
       {from, DiffMode::kImportGreaterUpdates, ContainerIdxSet{kCy}}},
      {"c on a alone, other containers, without b: the walk, upgraded",
       {make_change(id(kC, 0), 2, {id(kA, 1)}, {{kCz}})},
       f({id(kC, 0)}),
       {std::nullopt, DiffMode::kImport, std::nullopt}},
      {"c on a alone, b's container: the walk, upgraded",
       {make_change(id(kC, 0), 2, {id(kA, 1)}, {{kCz}, {kCy}})},
       f({id(kC, 1)}),
       {std::nullopt, DiffMode::kImport, std::nullopt}},
      {"x after b alone, c after a and x, a shared container",
       {make_change(id(kX, 0), 2, {id(kB, 0)}, {{kCx}}),
        make_change(id(kC, 0), 3, {id(kA, 1), id(kX, 0)}, {{kCz}})},
       f({id(kC, 0)}),
       {std::nullopt, DiffMode::kImport, std::nullopt}},
      {"x after b alone, c after a and x, other containers",
       {make_change(id(kX, 0), 2, {id(kB, 0)}, {{kCy}}),
        make_change(id(kC, 0), 3, {id(kA, 1), id(kX, 0)}, {{kCz}})},
       f({id(kC, 0)}),
       {from, DiffMode::kImportGreaterUpdates, ContainerIdxSet{kCx}}},
      {"to empty: no upgrade", {}, Frontiers(), {Frontiers(), DiffMode::kCheckout, std::nullopt}},
      {"to behind from: no upgrade",
       {},
       f({id(kA, 1)}),
       {std::nullopt, DiffMode::kCheckout, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayHistory h;
    h.add(make_change(id(kA, 0), 0, {}, {{kCx}}));
    h.add(make_change(id(kA, 1), 1, {id(kA, 0)}, {{kCx}}));
    h.add(make_change(id(kB, 0), 1, {id(kA, 0)}, {{kCy}}));
    for (const Change& a : c.added) h.add(a);
    EXPECT_THAT(decide(h, from, c.to), IsOkAndHolds(c.want));
  }
}

TEST(ReplayMode, OneVersion) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx, 4}}));
  h.add(make_change(id(kB, 0), 4, {id(kA, 3)}, {{kCx, 2}}));
  struct Case {
    const char* name;
    Frontiers from, to;
    ReplayMode want;
  };
  const Case cases[] = {
      {"from equal to to: no upgrade",
       f({id(kA, 2)}),
       f({id(kA, 2)}),
       {f({id(kA, 2)}), DiffMode::kCheckout, std::nullopt}},
      {"from behind to in one node",
       f({id(kA, 1)}),
       f({id(kA, 3)}),
       {f({id(kA, 1)}), DiffMode::kLinear, std::nullopt}},
      {"from ahead of to in one node",
       f({id(kA, 3)}),
       f({id(kA, 1)}),
       {f({id(kA, 1)}), DiffMode::kCheckout, std::nullopt}},
      {"from empty, one chain",
       Frontiers(),
       f({id(kB, 1)}),
       {Frontiers(), DiffMode::kLinear, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decide(h, c.from, c.to), IsOkAndHolds(c.want));
  }
}

// A new root B0 next to A: its branch point is the empty version. On a complete history the fast
// path takes it; on a shallow one the empty version lies below the shallow root, so it does not.
TEST(ReplayMode, FastPathStaysAboveTheShallowRoot) {
  const Change a = make_change(id(kA, 0), 0, {}, {{kCx, 10}});
  const Change kept = make_change(id(kA, 5), 5, {id(kA, 4)}, {{kCx, 5}});
  const Change root = make_change(id(kB, 0), 0, {}, {{kCy}});
  const Frontiers from = f({id(kA, 9)});
  const Frontiers to = f({id(kA, 9), id(kB, 0)});

  ReplayHistory complete;
  complete.add(a);
  complete.add(root);
  EXPECT_THAT(
      decide(complete, from, to),
      IsOkAndHolds(ReplayMode{from, DiffMode::kImportGreaterUpdates, ContainerIdxSet{kCx}}));

  ReplayHistory shallow;
  shallow.store_only(kept);
  shallow.store_only(root);
  ASSERT_TRUE(shallow.dag
                  .set_snapshot_version(VersionVector{{kA, 10}, {kB, 1}}, to,
                                        ShallowRoot{VersionVector{{kA, 5}}, f({id(kA, 5)})})
                  .ok());
  EXPECT_THAT(decide(shallow, from, to),
              IsOkAndHolds(ReplayMode{from, DiffMode::kImport, std::nullopt}));
}

TEST(ReplayMode, StoreFailureIsReturned) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx}}));
  h.add(make_change(id(kB, 0), 0, {}, {{kCy}}));
  const QuomError failure = QuomError::DecodeError{"cannot parse change block"};
  h.changes.set_iter_error(failure);
  EXPECT_THAT(decide(h, f({id(kA, 0)}), f({id(kA, 0), id(kB, 0)})), IsErr(failure));
}

}  // namespace replay_mode_test_local
}  // namespace
}  // namespace quom
