// Costs of values and container ids: copying and comparing a value with shared payloads, and
// container ids through their byte and compact forms.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/value.h"

namespace quom {
namespace {

// A document-like value: a map of 1,000 entries, each a small list of scalars and texts.
QuomValue sample_value() {
  QuomMap entries;
  for (int i = 0; i < 1000; ++i) {
    entries["key-" + std::to_string(i)] = QuomList{i, 1.5 * i, "text " + std::to_string(i), true};
  }
  return entries;
}

std::vector<ContainerID> sample_ids() {
  std::mt19937_64 rng(3);
  std::vector<ContainerID> ids;
  for (int i = 0; i < 10'000; ++i) {
    if (i % 4 == 0) {
      ids.push_back(ContainerID::new_root("root-" + std::to_string(i), ContainerType::Map));
    } else {
      ids.push_back(ContainerID::Normal{rng() % 100'000, static_cast<Counter>(rng() % 1'000'000),
                                        ContainerType::from_byte_code(rng() % 5)});
    }
  }
  return ids;
}

void BM_CopyValue(benchmark::State& state) {
  QuomValue v = sample_value();
  for (auto _ : state) {
    QuomValue copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyValue);

// Equal content in separate allocations: the comparison walks every entry.
void BM_CompareEqualValues(benchmark::State& state) {
  QuomValue a = sample_value();
  QuomValue b = sample_value();
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_CompareEqualValues);

void BM_SerializeValue(benchmark::State& state) {
  QuomValue v = sample_value();
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes out = to_compact_bytes(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeValue);

void BM_ReadValue(benchmark::State& state) {
  Bytes encoded = to_compact_bytes(sample_value());
  for (auto _ : state) {
    auto v = from_compact_bytes<QuomValue>(encoded);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_ReadValue);

void BM_ContainerIdByteForm(benchmark::State& state) {
  auto ids = sample_ids();
  for (auto _ : state) {
    size_t ok = 0;
    for (const ContainerID& id : ids) ok += ContainerID::try_from_bytes(id.to_bytes()).ok();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_ContainerIdByteForm);

void BM_ContainerIdCompactForm(benchmark::State& state) {
  auto ids = sample_ids();
  for (auto _ : state) {
    ByteWriter w;
    for (const ContainerID& id : ids) Compact<ContainerID>::write(w, id);
    ByteReader r(w.bytes());
    size_t ok = 0;
    for (size_t i = 0; i < ids.size(); ++i) ok += Compact<ContainerID>::read(r).ok();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_ContainerIdCompactForm);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
