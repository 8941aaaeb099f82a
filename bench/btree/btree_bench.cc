// The B-tree under the rope's workload: an element shaped like a text chunk (a slice of a text
// store and the id of its first character) with the four-length position cache.
//
//   btree_bench --benchmark_counters_tabular=true
//
// Counters: ns_per_op and cpu_ns_per_op (wall and CPU time of one edit of the timed run),
// first_ms and first_cpu_ms (the untimed first run, cold), bytes_per_leaf and bytes_per_char
// (the tree's own arenas at the end of the run, divided by its leaves and by its characters).
//
// Each edit workload runs once untimed first, and the allocator is told to keep freed memory,
// so the timed run reuses pages that are already mapped: first-touch page faults cost far more
// on some virtual machines than the tree's own work and would otherwise dominate.
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/run_timer.h"
#include "btree/btree.h"

namespace quom::btree {
namespace {

struct Chunk {
  uint32_t start = 0;  // byte range in the text store (ASCII here: bytes = characters)
  uint32_t end = 0;
  int32_t utf16_len = 0;
  int32_t counter = 0;
  uint64_t peer = 0;
  uint32_t lamport = 0;
  uint32_t len() const { return end - start; }
};

struct PosCache {
  int32_t unicode_len = 0;
  int32_t bytes = 0;
  int32_t utf16_len = 0;
  int32_t entity_len = 0;
  friend bool operator==(const PosCache&, const PosCache&) = default;
};

template <size_t kF>
struct ChunkTrait {
  static constexpr size_t kFanout = kF;
  using Elem = Chunk;
  using Cache = PosCache;
  static Cache leaf_cache(const Chunk& c) {
    const auto n = static_cast<int32_t>(c.len());
    return {n, n, c.utf16_len, n};
  }
  static void add_cache(Cache& a, const Cache& c) {
    a.unicode_len += c.unicode_len;
    a.bytes += c.bytes;
    a.utf16_len += c.utf16_len;
    a.entity_len += c.entity_len;
  }
  static void sub_cache(Cache& a, const Cache& c) {
    a.unicode_len -= c.unicode_len;
    a.bytes -= c.bytes;
    a.utf16_len -= c.utf16_len;
    a.entity_len -= c.entity_len;
  }
  static size_t elem_len(const Chunk& c) { return c.len(); }
  static Chunk split(Chunk& c, size_t at) {
    const auto k = static_cast<uint32_t>(at);
    Chunk right{
        c.start + k, c.end,        static_cast<int32_t>(c.len() - k), c.counter + int32_t(k),
        c.peer,      c.lamport + k};
    c.end = c.start + k;
    c.utf16_len = static_cast<int32_t>(k);
    return right;
  }
  static bool can_merge(const Chunk& l, const Chunk& r) {
    return l.peer == r.peer && l.end == r.start && l.counter + int32_t(l.len()) == r.counter &&
           l.lamport + l.len() == r.lamport;
  }
  static void merge_right(Chunk& l, Chunk&& r) {
    l.end = r.end;
    l.utf16_len += r.utf16_len;
  }
  static void merge_left(Chunk& r, Chunk&& l) {
    r.start = l.start;
    r.counter = l.counter;
    r.lamport = l.lamport;
    r.utf16_len += l.utf16_len;
  }
};

template <size_t kF>
using Rope = BTree<ChunkTrait<kF>>;

template <size_t kF>
using EntityFinder = PrefixFinder<ChunkTrait<kF>, &PosCache::entity_len, Tie::kRight>;

constexpr size_t kOps = 1'000'000;

// A one-character chunk that never merges with its neighbours (each from its own peer).
Chunk lone_char(uint32_t i) {
  return Chunk{i, i + 1, 1, 0, i, 0};
}

// The untimed first run and the timed second one.
struct Runs {
  bench::Elapsed first;
  bench::Elapsed timed;
};

template <size_t kF>
void report(benchmark::State& state, const Rope<kF>& rope, size_t ops, const Runs& runs) {
  state.counters["ns_per_op"] = runs.timed.wall_s * 1e9 / static_cast<double>(ops);
  state.counters["cpu_ns_per_op"] = runs.timed.cpu_s * 1e9 / static_cast<double>(ops);
  state.counters["first_ms"] = runs.first.wall_s * 1e3;
  state.counters["first_cpu_ms"] = runs.first.cpu_s * 1e3;
  state.counters["leaves"] = static_cast<double>(rope.size());
  state.counters["bytes_per_leaf"] =
      static_cast<double>(rope.memory_bytes()) / static_cast<double>(rope.size());
  state.counters["bytes_per_char"] =
      static_cast<double>(rope.memory_bytes()) / static_cast<double>(rope.root_cache().unicode_len);
}

// Runs `work` (which fills `rope`) once to warm the allocator, then again timed.
template <class R, class F>
Runs timed(R& rope, F&& work) {
  Runs runs;
  runs.first = bench::measure(work);
  rope.clear();
  runs.timed = bench::measure(work);
  return runs;
}

// 1,000,000 characters inserted one by one at random positions: a descent, a split of the leaf
// hit and a new leaf each time.
template <size_t kF>
void BM_InsertAtRandomPositions(benchmark::State& state) {
  for (auto _ : state) {
    Rope<kF> rope;
    const Runs s = timed(rope, [&] {
      std::mt19937_64 rng(1);
      rope.push_back(lone_char(0));
      for (uint32_t i = 1; i < kOps; ++i) {
        const size_t pos = rng() % (rope.root_cache().entity_len + 1);
        const auto at = rope.query(EntityFinder<kF>(pos));
        rope.insert_at(at->cursor, lone_char(i));
      }
    });
    report(state, rope, kOps, s);
  }
}

// 1,000,000 chunks appended at the end as leaves of their own.
template <size_t kF>
void BM_AppendLeaves(benchmark::State& state) {
  for (auto _ : state) {
    Rope<kF> rope;
    const Runs s = timed(rope, [&] {
      for (uint32_t i = 0; i < kOps; ++i) rope.push_back(lone_char(i));
    });
    report(state, rope, kOps, s);
  }
}

// Typing: bursts of 50 keystrokes by one peer at a random place. The first keystroke of a burst
// is located by a descent; the others extend the leaf of the previous one through its handle
// (the rope's cached insert leaf) without a descent.
template <size_t kF>
void BM_TypingInBursts(benchmark::State& state) {
  for (auto _ : state) {
    Rope<kF> rope;
    const Runs s = timed(rope, [&] {
      std::mt19937_64 rng(2);
      LeafHandle typing = rope.push_back(Chunk{0, 1, 1, 0, 0, 0});
      uint32_t store_end = 1;
      for (uint32_t i = 1; i < kOps; ++i) {
        Chunk key{store_end, store_end + 1, 1, static_cast<int32_t>(i), i / 50, i};
        ++store_end;
        if (i % 50 != 0) {
          rope.update_leaf(typing, [&](Chunk& c) { ChunkTrait<kF>::merge_right(c, Chunk(key)); });
          continue;
        }
        const size_t pos = rng() % (rope.root_cache().entity_len + 1);
        const auto at = rope.query(EntityFinder<kF>(pos));
        typing = rope.insert_at(at->cursor, key).cursor.leaf;
      }
    });
    report(state, rope, kOps, s);
  }
}

std::vector<Chunk> random_chunks() {
  std::mt19937_64 rng(3);
  std::vector<Chunk> chunks;
  chunks.reserve(kOps);
  uint32_t start = 0;
  for (uint32_t i = 0; i < kOps; ++i) {
    const uint32_t len = 1 + rng() % 8;
    chunks.push_back(Chunk{start, start + len, int32_t(len), 0, i, 0});
    start += len;
  }
  return chunks;
}

template <size_t kF>
Rope<kF> random_rope() {
  return Rope<kF>::build(random_chunks());
}

// Entity-position lookups in a rope of 1,000,000 leaves built in bulk.
template <size_t kF>
void BM_PositionQuery(benchmark::State& state) {
  const Rope<kF> rope = random_rope<kF>();
  std::mt19937_64 rng(4);
  const size_t total = rope.root_cache().entity_len;
  size_t sink = 0;
  for (auto _ : state) {
    const auto at = rope.query(EntityFinder<kF>(rng() % total));
    sink += at->cursor.offset;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["bytes_per_leaf"] =
      static_cast<double>(rope.memory_bytes()) / static_cast<double>(rope.size());
}

// A leaf's position from its handle (the path sum that turns a cursor into an index).
template <size_t kF>
void BM_PrefixSumOfLeaf(benchmark::State& state) {
  const Rope<kF> rope = random_rope<kF>();
  std::vector<LeafHandle> handles;
  for (auto it = rope.begin(); it != rope.end(); ++it) handles.push_back(it.handle());
  std::mt19937_64 rng(5);
  int64_t sink = 0;
  for (auto _ : state) {
    sink += rope.prefix_sum(handles[rng() % handles.size()], &PosCache::unicode_len);
  }
  benchmark::DoNotOptimize(sink);
}

template <size_t kF>
void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<Chunk> chunks = random_chunks();
    Rope<kF> rope;
    const Runs s = timed(rope, [&] { rope = Rope<kF>::build(chunks); });
    report(state, rope, kOps, s);
  }
}

#define TESSAVANT_BTREE_BENCH(fn)                                           \
  BENCHMARK_TEMPLATE(fn, 8)->Unit(benchmark::kMillisecond)->Iterations(1);  \
  BENCHMARK_TEMPLATE(fn, 16)->Unit(benchmark::kMillisecond)->Iterations(1); \
  BENCHMARK_TEMPLATE(fn, 32)->Unit(benchmark::kMillisecond)->Iterations(1)

TESSAVANT_BTREE_BENCH(BM_InsertAtRandomPositions);
TESSAVANT_BTREE_BENCH(BM_AppendLeaves);
TESSAVANT_BTREE_BENCH(BM_TypingInBursts);
TESSAVANT_BTREE_BENCH(BM_Build);
BENCHMARK_TEMPLATE(BM_PositionQuery, 8);
BENCHMARK_TEMPLATE(BM_PositionQuery, 16);
BENCHMARK_TEMPLATE(BM_PositionQuery, 32);
BENCHMARK_TEMPLATE(BM_PrefixSumOfLeaf, 16);

}  // namespace
}  // namespace quom::btree

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // serve big segments from the heap, which keeps them
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
