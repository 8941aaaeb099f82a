// The memory store over a table of 100,000 keys shaped like the change store's: 12-byte keys
// (peer and counter, big-endian) with values of about 100 bytes.
//
//   build/release/bench/kv-store/kv_store_bench
#include <benchmark/benchmark.h>

#include <random>

#include "quom-kv-store/mem_store.h"

namespace quom::kv {
namespace {

constexpr int kKeys = 100'000;

Bytes key_of(int i) {
  uint64_t peer = static_cast<uint64_t>(i / 1000) * 0x9E3779B97F4A7C15ull;
  uint32_t counter = static_cast<uint32_t>(i % 1000) * 64;
  Bytes key(12);
  for (int j = 0; j < 8; ++j) key[j] = static_cast<uint8_t>(peer >> (56 - 8 * j));
  for (int j = 0; j < 4; ++j) key[8 + j] = static_cast<uint8_t>(counter >> (24 - 8 * j));
  return key;
}

SharedBytes value_of(int i) {
  Bytes v(80 + i % 40);
  for (size_t j = 0; j < v.size(); ++j)
    v[j] = static_cast<uint8_t>("change block "[j % 13] + i % 7);
  return SharedBytes(std::move(v));
}

const SharedBytes& table_bytes() {
  static const SharedBytes bytes = [] {
    MemKvStore store;
    for (int i = 0; i < kKeys; ++i) (void)store.set(key_of(i), value_of(i));
    return store.export_all();
  }();
  return bytes;
}

MemKvStore imported() {
  MemKvStore store;
  if (!store.import_all(table_bytes()).ok()) std::abort();
  return store;
}

void BM_BuildAndExport(benchmark::State& state) {
  for (auto _ : state) {
    MemKvStore store;
    for (int i = 0; i < kKeys; ++i) (void)store.set(key_of(i), value_of(i));
    benchmark::DoNotOptimize(store.export_all());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BuildAndExport)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  for (auto _ : state) {
    MemKvStore store;
    benchmark::DoNotOptimize(store.import_all(table_bytes()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table_bytes().size()));
}
BENCHMARK(BM_Import)->Unit(benchmark::kMicrosecond);

void BM_RandomGet(benchmark::State& state) {
  MemKvStore store = imported();
  std::vector<Bytes> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of(i));
  std::mt19937 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(store.get(keys[rng() % kKeys]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGet);

void BM_FullScan(benchmark::State& state) {
  MemKvStore store = imported();
  for (auto _ : state) {
    auto it = store.scan(Bound::unbounded(), Bound::unbounded());
    size_t n = 0;
    while (it->next()) ++n;
    if (n != kKeys) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

// Re-exporting after one edit copies every untouched block as it is.
void BM_ExportAfterSmallEdit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MemKvStore store = imported();
    (void)store.set(key_of(kKeys / 2), SharedBytes::copy_of(std::string_view("edited")));
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.export_all());
  }
}
BENCHMARK(BM_ExportAfterSmallEdit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom::kv

BENCHMARK_MAIN();
