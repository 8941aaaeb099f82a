// Version-vector comparison and merging with 2, 16 and 256 peers. The two vectors share their
// peers; the second is ahead on every other peer and has a quarter more peers of its own, so
// comparisons must look at every entry.
#include <benchmark/benchmark.h>

#include <random>
#include <utility>

#include "quom-internal/version/im_version_vector.h"
#include "quom-internal/version/version_vector.h"

namespace quom {
namespace {

std::pair<VersionVector, VersionVector> make_pair_of_vectors(int peers) {
  std::mt19937_64 gen(static_cast<uint64_t>(peers));
  VersionVector a, b;
  for (int i = 0; i < peers; ++i) {
    PeerID peer = gen();
    Counter c = static_cast<Counter>(gen() % 10'000) + 1;
    a.set(peer, c);
    b.set(peer, i % 2 == 0 ? c + 5 : c);
  }
  for (int i = 0; i < (peers + 3) / 4; ++i) b.set(gen(), 7);
  return {std::move(a), std::move(b)};
}

void BM_PartialCmp(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.partial_cmp(b));
}

void BM_Equal(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  VersionVector same = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == same);
}

void BM_Diff(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.diff(b));
}

void BM_Intersection(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.intersection(b));
}

// A copy of a merged with b (the copy is part of the cost).
void BM_ExtendToInclude(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VersionVector merged = a;
    merged.extend_to_include_vv(b);
    benchmark::DoNotOptimize(merged);
  }
}

void BM_ImExtendToInclude(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  ImVersionVector ia = ImVersionVector::from_vv(a), ib = ImVersionVector::from_vv(b);
  for (auto _ : state) {
    ImVersionVector merged = ia;
    merged.extend_to_include_vv(ib);
    benchmark::DoNotOptimize(merged);
  }
}

// The causal graph's pattern: copy a persistent vector and raise one peer.
void BM_ImCopyAndInsert(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  ImVersionVector ia = ImVersionVector::from_vv(a);
  PeerID peer = a.begin()->first;
  Counter c = 0;
  for (auto _ : state) {
    ImVersionVector next = ia;
    next.insert(peer, ++c);
    benchmark::DoNotOptimize(next);
  }
}

void BM_EncodeDecode(benchmark::State& state) {
  auto [a, b] = make_pair_of_vectors(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto back = VersionVector::decode(a.encode());
    benchmark::DoNotOptimize(back);
  }
}

BENCHMARK(BM_PartialCmp)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_Equal)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_Diff)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_Intersection)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_ExtendToInclude)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_ImExtendToInclude)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_ImCopyAndInsert)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_EncodeDecode)->Arg(2)->Arg(16)->Arg(256);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
