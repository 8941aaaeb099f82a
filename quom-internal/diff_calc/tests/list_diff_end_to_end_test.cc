// Random list and movable-list histories recorded in an op log, seen by document states three
// ways: one checked out from version to version by a kept calculator; others that import the
// changes in shuffled batches into op logs of their own, each batch applied through a once
// calculator; and one over a shallow copy of the history whose root state lives in a GcStore.
// All of them hold what a fresh calculation from the empty version gives.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/diff_calc/tests/list_history_gen.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {
namespace list_diff_end_to_end_test_local {

using calc_test::in_arena;
using list_test::ListHistory;
using list_test::ListHistoryGen;
using list_test::root_list;
using list_test::root_movable;
using testing::IsOk;

// A document state over an op log's arena.
struct Doc {
  explicit Doc(const SharedArena& arena)
      : inner(std::make_shared<QuomDocInner>(arena)),
        state(arena, Configure(), std::make_shared<std::atomic<PeerID>>(100), inner) {}

  void apply(DiffCalcResult r, const Frontiers& to) {
    ASSERT_THAT(state.apply_diff(InternalDocDiff{InternalString(""), EventTriggerKind::kCheckout,
                                                 std::move(r.diffs), to},
                                 r.mode),
                IsOk());
  }
  // The list's and the movable list's values.
  std::pair<QuomValue, QuomValue> values() {
    const SharedArena& arena = inner->arena;
    return {state.store.get_or_create_imm(arena.register_container(root_list())).get_value(),
            state.store.get_or_create_imm(arena.register_container(root_movable())).get_value()};
  }

  std::shared_ptr<QuomDocInner> inner;
  DocState state;
};

std::pair<QuomValue, QuomValue> fresh_values(const ListHistory& h, const VersionVector& vv) {
  Doc doc(h.arena);
  Result<DiffCalcResult, QuomError> r = h.diff_once(VersionVector(), vv);
  EXPECT_THAT(r, IsOk());
  if (r.ok()) doc.apply(std::move(r).value(), h.frontiers_of(vv));
  return doc.values();
}

// Checks a document state out from version to version with one kept calculator.
void walk(const ListHistory& h, Doc& doc, VersionVector at,
          const std::vector<VersionVector>& versions, std::mt19937& rng,
          const ListHistory& reference) {
  DiffCalculator kept = DiffCalculator::kept();
  for (int i = 0; i < 25 && !::testing::Test::HasFatalFailure(); ++i) {
    const VersionVector& to = versions[rng() % versions.size()];
    SCOPED_TRACE(at.debug_string() + " -> " + to.debug_string());
    Result<DiffCalcResult, QuomError> r = h.diff(kept, at, to);
    ASSERT_THAT(r, IsOk());
    doc.apply(std::move(r).value(), h.frontiers_of(to));
    at = to;
    EXPECT_EQ(doc.values(), fresh_values(reference, to));
  }
}

TEST(ListDiffEndToEnd, CheckoutsAndImportsInAnyOrderConverge) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 7919);
    ListHistory a;
    const ListHistoryGen g(a, rng, 3, 50);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::vector<VersionVector> versions = g.versions();
    versions.push_back(VersionVector());
    versions.push_back(a.vv());

    Doc checkout(a.arena);
    walk(a, checkout, VersionVector(), versions, rng, a);
    const auto final_values = fresh_values(a, a.vv());

    for (int order = 0; order < 3; ++order) {
      SCOPED_TRACE(order);
      const VersionVector known = versions[rng() % versions.size()];
      ListHistory b;
      std::vector<Change> rest;
      // The changes `known` holds whole (it may cut one), the others to import.
      for (const Change& c : a.changes) {
        Change mine = in_arena(c, a.arena, b.arena);
        if (known.includes_id(ID{c.id.peer, static_cast<Counter>(c.ctr_end() - 1)})) {
          b.oplog.insert_new_change(std::move(mine), false);
        } else {
          rest.push_back(std::move(mine));
        }
      }
      const VersionVector known_whole = b.vv();
      Doc doc(b.arena);
      if (!known_whole.empty()) {
        Result<DiffCalcResult, QuomError> r = b.diff_once(VersionVector(), known_whole);
        ASSERT_THAT(r, IsOk());
        doc.apply(std::move(r).value(), b.frontiers_of(known_whole));
      }
      std::shuffle(rest.begin(), rest.end(), rng);
      while (!rest.empty()) {
        const size_t n = std::min<size_t>(rest.size(), 1 + rng() % 6);
        std::vector<Change> batch(
            std::make_move_iterator(rest.end() - static_cast<std::ptrdiff_t>(n)),
            std::make_move_iterator(rest.end()));
        rest.resize(rest.size() - n);
        const VersionVector before = b.vv();
        ASSERT_THAT(apply_decoded_changes_to_oplog(b.oplog, std::move(batch)), IsOk());
        if (b.vv() == before) continue;
        Result<DiffCalcResult, QuomError> r = b.diff_once(before, b.vv());
        ASSERT_THAT(r, IsOk());
        doc.apply(std::move(r).value(), b.oplog.dag().frontiers());
        EXPECT_EQ(doc.values(), fresh_values(a, b.vv()));
      }
      ASSERT_EQ(b.vv(), a.vv());
      EXPECT_EQ(doc.values(), final_values);
    }
  }
}

TEST(ListDiffEndToEnd, AShallowHistoryChecksOutFromItsRootState) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 104729);
    ListHistory a;
    const ListHistoryGen g(a, rng, 3, 60, /*merge_at=*/30);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const VersionVector root_vv = g.merge_version();
    const Frontiers root = a.frontiers_of(root_vv);
    ASSERT_EQ(root.size(), 1u);
    const ID f = *root.as_single();

    // The history from the root on (the change holding the root's id included), and the state
    // at the root as a GcStore holds it.
    VersionVector start = root_vv;
    start.set(f.peer, f.counter);
    const Bytes history =
        a.oplog.change_store().export_from(start, root, a.vv(), a.oplog.dag().frontiers());
    Doc at_root(a.arena);
    {
      Result<DiffCalcResult, QuomError> r = a.diff_once(VersionVector(), root_vv);
      ASSERT_THAT(r, IsOk());
      at_root.apply(std::move(r).value(), root);
    }
    ASSERT_THAT(at_root.state.store.inner().flush(), IsOk());
    const kv::SharedBytes root_state = at_root.state.store.inner().kv().export_all();

    ListHistory b;
    ASSERT_THAT(b.oplog.decode_change_store(history), IsOk());
    ASSERT_TRUE(b.oplog.dag().is_shallow());
    InnerStore inner(b.arena, Configure());
    ASSERT_THAT(inner.decode(root_state), IsOk());
    auto gc = std::make_shared<GcStore>(root, root_state, std::move(inner),
                                        std::make_shared<std::atomic<PeerID>>(100));
    b.oplog.history_cache().lock()->set_shallow_root_state(GcStore::shallow_root_store(gc));

    Doc doc(b.arena);
    ASSERT_THAT(doc.state.store.inner().decode(root_state), IsOk());
    doc.state.frontiers = root;
    EXPECT_EQ(doc.values(), at_root.values());

    std::vector<VersionVector> versions;
    for (const VersionVector& v : g.versions()) {
      if (v >= root_vv) versions.push_back(v);
    }
    versions.push_back(a.vv());
    walk(b, doc, root_vv, versions, rng, a);
  }
}

}  // namespace list_diff_end_to_end_test_local
}  // namespace
}  // namespace quom
