// The tree handle and the movable-list delta application on attached root containers, inside
// one open transaction (auto-commit, no commit timed):
//   BM_TreeCreateAndMove   100 parents under the root, 10,000 nodes created under them (random
//                          parent, random index), then 10,000 moves of random nodes under random
//                          parents (fixed seed); time per operation over the 20,000
//   BM_MovableListDelta    a list of 10,000 child maps and one delta that deletes 1,000 of them
//                          and inserts them again elsewhere (1,000 moves); time per move
// Document set-up (the 100 parents; for the list the 10,000 children) is outside the timing.
//
//   tree_movable_delta_bench --benchmark_counters_tabular=true

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/movable_list_apply_delta.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {
namespace {

template <class T>
T check(Result<T, QuomError> r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + to_string(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

void BM_TreeCreateAndMove(benchmark::State& state) {
  constexpr size_t kParents = 100;
  constexpr size_t kNodes = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    std::mt19937_64 rng(42);
    std::optional<QuomDoc> doc(std::in_place);
    const TreeHandler tree = *doc->try_get_tree("t");
    std::vector<TreeID> parents;
    std::vector<size_t> sizes(kParents, 0);
    std::vector<TreeID> nodes;
    nodes.reserve(kNodes);
    check(handler::run_in_txn(*doc, [&](Transaction& txn) -> Result<void, QuomError> {
      for (size_t i = 0; i < kParents; ++i) {
        parents.push_back(check(tree.create_with_txn(txn, TreeParentId::Root{}, i)));
      }
      return {};
    }));
    state.ResumeTiming();
    check(handler::run_in_txn(*doc, [&](Transaction& txn) -> Result<void, QuomError> {
      for (size_t i = 0; i < kNodes; ++i) {
        const size_t p = rng() % kParents;
        const size_t index = rng() % (sizes[p] + 1);
        nodes.push_back(check(tree.create_with_txn(txn, parents[p], index)));
        ++sizes[p];
      }
      return {};
    }));
    // A move needs a place: after a random node's position under that node's parent, or first
    // under an empty parent.
    for (size_t i = 0; i < kNodes; ++i) {
      const TreeID target = nodes[rng() % kNodes];
      const TreeID parent = parents[rng() % kParents];
      const TreeID near = nodes[rng() % kNodes];
      std::optional<FractionalIndex> pos = tree.get_position_by_tree_id(near);
      const FractionalIndex at = *FractionalIndex::new_index(pos, std::nullopt);
      check(tree.move_at_with_target_for_apply_diff(parent, at, target));
    }
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["time_per_op"] =
      benchmark::Counter(2.0 * kNodes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MovableListDelta(benchmark::State& state) {
  constexpr size_t kLen = 10000;
  constexpr size_t kMoved = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    std::mt19937_64 rng(7);
    std::optional<QuomDoc> doc(std::in_place);
    const MovableListHandler list = *doc->try_get_movable_list("l");
    std::vector<ContainerID> ids;
    for (size_t i = 0; i < kLen; ++i) {
      ids.push_back(check(list.insert_container(i, Handler(MapHandler::new_detached()))).id());
    }
    // Which old positions go, and the old positions before which they come back.
    std::vector<size_t> order(kLen);
    for (size_t i = 0; i < kLen; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<bool> deleted(kLen, false);
    for (size_t k = 0; k < kMoved; ++k) deleted[order[k]] = true;
    std::vector<std::vector<ContainerID>> inserted_before(kLen + 1);
    for (size_t k = 0; k < kMoved; ++k)
      inserted_before[rng() % (kLen + 1)].push_back(ids[order[k]]);
    ListDiff delta;
    for (size_t i = 0; i <= kLen; ++i) {
      std::vector<ValueOrHandler> values;
      for (const ContainerID& id : inserted_before[i]) values.emplace_back(QuomValue(id));
      for (auto& group : delta::ListDeltaValue<ValueOrHandler>::from_many(values)) {
        delta.push_insert(std::move(group));
      }
      if (i == kLen) break;
      if (deleted[i]) {
        delta.push_delete(1);
      } else {
        delta.push_retain(1);
      }
    }
    ContainerRemap remap;
    state.ResumeTiming();
    check(list.apply_delta(std::move(delta), remap));
    state.PauseTiming();
    if (list.len() != kLen || !remap.empty()) QUOM_PANIC("the delta created or lost children");
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["time_per_move"] =
      benchmark::Counter(static_cast<double>(kMoved) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TreeCreateAndMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovableListDelta)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
