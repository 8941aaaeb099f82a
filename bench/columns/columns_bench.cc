// Column codec throughput: writing and reading 100,000 values per column in the shapes a change
// block holds (op rows with steady steps, repeated kinds, regular timestamps), and the lazy row
// iterator over a four-column op record.
#include <random>

#include <benchmark/benchmark.h>

#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/position_arena.h"

namespace quom {
namespace {

constexpr size_t kRows = 100'000;

struct OpRows {
  std::vector<uint32_t> container;
  std::vector<int32_t> prop;
  std::vector<uint8_t> kind;
  std::vector<uint32_t> len;
};

// Typing bursts: a few containers, positions that advance by one, mostly text inserts.
OpRows make_ops() {
  std::mt19937_64 rng(1);
  OpRows ops;
  int32_t pos = 0;
  uint32_t container = 0;
  for (size_t i = 0; i < kRows; ++i) {
    if (rng() % 50 == 0) {
      container = static_cast<uint32_t>(rng() % 8);
      pos = static_cast<int32_t>(rng() % 1000);
    }
    ops.container.push_back(container);
    ops.prop.push_back(pos++);
    ops.kind.push_back(rng() % 20 == 0 ? 9 : 5);
    ops.len.push_back(rng() % 10 == 0 ? 1 + static_cast<uint32_t>(rng() % 30) : 1);
  }
  return ops;
}

using OpsWriter = ColumnRecordWriter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>,
                                     RleColumn<uint8_t>, RleColumn<uint32_t>>;
using OpsIter = ColumnRecordIter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>,
                                 RleColumn<uint8_t>, RleColumn<uint32_t>>;

Bytes write_ops(const OpRows& ops) {
  OpsWriter w;
  for (size_t i = 0; i < kRows; ++i) w.push(ops.container[i], ops.prop[i], ops.kind[i], ops.len[i]);
  return std::move(w).finish();
}

void BM_WriteOpRecord(benchmark::State& state) {
  OpRows ops = make_ops();
  for (auto _ : state) benchmark::DoNotOptimize(write_ops(ops));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_WriteOpRecord);

void BM_ReadOpRecordLazily(benchmark::State& state) {
  Bytes bytes = write_ops(make_ops());
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto it = OpsIter::open(bytes).value();
    uint64_t sum = 0;
    while (auto row = it.next().value()) sum += std::get<3>(*row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ReadOpRecordLazily);

std::vector<int64_t> make_timestamps() {
  std::mt19937_64 rng(2);
  std::vector<int64_t> out;
  int64_t t = 1'700'000'000;
  for (size_t i = 0; i < kRows; ++i) out.push_back(t += (rng() % 4 == 0 ? rng() % 600 : 1));
  return out;
}

void BM_WriteDeltaOfDelta(benchmark::State& state) {
  auto ts = make_timestamps();
  for (auto _ : state) {
    DeltaOfDeltaEncoder<int64_t> e;
    for (int64_t t : ts) e.append(t);
    benchmark::DoNotOptimize(e.finish());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_WriteDeltaOfDelta);

void BM_ReadDeltaOfDeltaUnframed(benchmark::State& state) {
  DeltaOfDeltaEncoder<int64_t> e;
  for (int64_t t : make_timestamps()) e.append(t);
  Bytes bytes = e.finish().value();
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    ByteReader r(bytes);
    benchmark::DoNotOptimize(read_unframed<DeltaOfDeltaColumn<int64_t>>(r, kRows));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ReadDeltaOfDeltaUnframed);

void BM_BoolColumnRoundTrip(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<bool> flags;
  for (size_t i = 0; i < kRows; ++i) flags.push_back(rng() % 16 != 0);
  for (auto _ : state) {
    BoolRleEncoder e;
    for (bool f : flags) e.append(f);
    Bytes bytes = e.finish();
    ByteReader r(bytes);
    benchmark::DoNotOptimize(read_unframed<BoolRleColumn>(r, kRows));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_BoolColumnRoundTrip);

// A position table of sorted fractional indexes sharing long prefixes.
void BM_PositionArenaRoundTrip(benchmark::State& state) {
  std::mt19937_64 rng(4);
  std::vector<Bytes> table;
  for (size_t i = 0; i < 10'000; ++i) {
    Bytes p = {0x80, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    if (rng() % 3 == 0) p.push_back(static_cast<uint8_t>(rng()));
    table.push_back(std::move(p));
  }
  std::sort(table.begin(), table.end());
  std::vector<BytesView> views(table.begin(), table.end());
  for (auto _ : state) {
    Bytes bytes = PositionArena::encode(views);
    auto rows = PositionArena::decode(bytes).value();
    benchmark::DoNotOptimize(PositionArena::try_parse_to_positions(rows));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}
BENCHMARK(BM_PositionArenaRoundTrip);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
