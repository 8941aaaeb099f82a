// A workbook's cells as the sheet import writes them: 10 maps, each taking one batch of 2,200
// sets (200 rows of 10 cells with a string value under "<address>:source", and a flag on the
// last cell of each row) through MapHandler::set_all, in row order, which is not key order.
//   BM_MapBatchesCommit       the ten batches and the commit of the one transaction (keys made
//                             and interned, values built, the state merged, the change split
//                             into blocks)
//   BM_DropMapBatchDocument   freeing that document once committed
// The document is made (and, for the first, dropped) outside the timing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/op/op.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

constexpr int kMaps = 10;
constexpr int kRows = 200;
constexpr int kColumns = 10;

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + to_string(r.error()));
}

// As the sheet's writes queue their sets.
void add(std::vector<MapSet>& sets, const std::string& key, std::optional<QuomValue> value) {
  sets.push_back(MapSet{InternalString(key), std::move(value)});
}

std::vector<MapSet> cell_sets(int map) {
  std::vector<MapSet> sets;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const std::string address = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      add(sets, address + ":source",
          QuomValue(std::to_string((r * 37 + c * 11 + map) % 1000) + ".25"));
      if (c == kColumns - 1) add(sets, address + ":officeFormula", QuomValue(true));
    }
  }
  return sets;
}

void fill_and_commit(const QuomDoc& doc) {
  for (int m = 0; m < kMaps; ++m) {
    check(doc.try_get_map("sheet" + std::to_string(m))->set_all(cell_sets(m)));
  }
  CommitOptions options;
  options.immediate_renew = true;
  doc.commit_internal(options, false);
}

void BM_MapBatchesCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    doc->start_auto_commit();
    state.ResumeTiming();
    fill_and_commit(*doc);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
}

void BM_DropMapBatchDocument(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    doc->start_auto_commit();
    fill_and_commit(*doc);
    state.ResumeTiming();
    doc.reset();
  }
}

BENCHMARK(BM_MapBatchesCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropMapBatchDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
