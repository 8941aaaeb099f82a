// The tree state under its two hot paths: a wide parent and moves with deletion reads.
//
//   WideParent    one parent receiving 100,000 children at random positions (its children move
//                 into the B-tree form at the 17th), each insert followed by the index query of
//                 a random child
//   RandomMoves   10,000 nodes in a random tree, then 100,000 checked moves to random parents
//                 (the deleted root among them; cycles are refused), each followed by an
//                 is_node_deleted read of a random node
// The "ops/s" counter is inserts or moves per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quom-internal/state/tree_state.h"

namespace quom {
namespace {

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::Tree);

FractionalIndex random_position(std::mt19937& rng) {
  Bytes b = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
             0x80};
  return FractionalIndex::from_bytes(std::move(b));
}

void BM_WideParent(benchmark::State& state) {
  constexpr Counter kChildren = 100'000;
  for (auto _ : state) {
    TreeState tree(kIdx);
    std::mt19937 rng(1);
    size_t sum = 0;
    for (Counter i = 0; i < kChildren; ++i) {
      const IdFull id{1, static_cast<Lamport>(i), i};
      (void)tree.mov(TreeID{1, i}, TreeParentId::Root{}, id, random_position(rng), true);
      sum += *tree.get_index_by_tree_id(TreeID{1, static_cast<Counter>(rng() % (i + 1))});
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(kChildren),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WideParent)->Unit(benchmark::kMillisecond);

void BM_RandomMoves(benchmark::State& state) {
  constexpr Counter kNodes = 10'000;
  constexpr int kMoves = 100'000;
  std::mt19937 setup(2);
  TreeState start(kIdx);
  for (Counter i = 0; i < kNodes; ++i) {
    const TreeParentId parent = i == 0 || setup() % 8 == 0
                                    ? TreeParentId(TreeParentId::Root{})
                                    : TreeParentId(TreeID{1, static_cast<Counter>(setup() % i)});
    (void)start.mov(TreeID{1, i}, parent, IdFull{1, static_cast<Lamport>(i), i},
                    random_position(setup), true);
  }
  for (auto _ : state) {
    state.PauseTiming();
    TreeState tree = start;
    std::mt19937 rng(3);
    state.ResumeTiming();
    size_t deleted = 0;
    for (int m = 0; m < kMoves; ++m) {
      const TreeID target{1, static_cast<Counter>(rng() % kNodes)};
      const uint32_t pick = rng() % 64;
      const TreeParentId parent =
          pick == 0   ? TreeParentId(TreeParentId::Deleted{})
          : pick == 1 ? TreeParentId(TreeParentId::Root{})
                      : TreeParentId(TreeID{1, static_cast<Counter>(rng() % kNodes)});
      const auto lamport = static_cast<Lamport>(kNodes + m);
      (void)tree.mov(target, parent, IdFull{2, lamport, m}, random_position(rng), true);
      deleted += *tree.is_node_deleted(TreeID{1, static_cast<Counter>(rng() % kNodes)}) ? 1 : 0;
    }
    benchmark::DoNotOptimize(deleted);
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(kMoves),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RandomMoves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
