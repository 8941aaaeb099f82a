// Regression figures of the end-to-end checks, release build, no trace needed:
//   BM_SoakRounds      rounds per second of four replicas editing every container kind and
//                      meeting through delayed, duplicated blobs (edits, exports, imports)
//   BM_HostileImports  imports per second of re-sealed blobs with one byte changed, each into a
//                      fresh fork of a document with history (the fork included)
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/tests/soak_fixture.h"

namespace quom {
namespace {

using namespace ::quom::soak;

void BM_SoakRounds(benchmark::State& state) {
  const auto rounds = static_cast<size_t>(state.range(0));
  uint64_t seed = 1;
  for (auto _ : state) {
    SoakRun run(seed++, 4);
    for (size_t r = 0; r < rounds; ++r) run.round();
    run.settle();
    benchmark::DoNotOptimize(run.docs().front().oplog_vv());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rounds));
}
BENCHMARK(BM_SoakRounds)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_HostileImports(benchmark::State& state) {
  SoakRun run(7, 2);
  for (int r = 0; r < 40; ++r) run.round();
  const QuomDoc behind = run.docs()[1].fork().value();
  for (int r = 0; r < 40; ++r) run.round();
  run.settle();
  const Bytes valid = exported(run.docs()[0], ExportMode::Updates{behind.oplog_vv()});
  std::mt19937_64 rng(7);
  std::vector<Bytes> broken;
  for (int i = 0; i < 64; ++i) {
    Bytes body(valid.begin() + kBlobHeaderSize, valid.end());
    body[rng() % body.size()] = static_cast<uint8_t>(rng());
    broken.push_back(encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize + body.size(),
                                          [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                            out.insert(out.end(), body.begin(), body.end());
                                            return {};
                                          })
                         .value());
  }
  size_t next = 0;
  for (auto _ : state) {
    const QuomDoc receiver = behind.fork().value();
    benchmark::DoNotOptimize(
        receiver.import_with_history_mode(broken[next++ % broken.size()], InternalString(), false));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HostileImports)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
