// Local ops through Transaction::apply_local_op into one open transaction, as the handles apply
// them: the op gets its id, the document state applies it, the history's version moves and the
// hint merges into the last one.
//
//   TextInserts   1,000,000 one-character inserts at increasing positions of one text (typing:
//                 the hints merge into one, the ops into one per block of the text buffer)
//   MapSets       100,000 sets of distinct keys of one map (nothing merges)
// "items_per_second" counts ops; the document is built and released outside the timing.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

Transaction open(const QuomDoc& doc) {
  Result<Transaction, QuomError> txn = Transaction::new_with_origin(doc.inner(), "");
  if (!txn.ok()) QUOM_PANIC("the benchmark transaction did not open");
  return std::move(txn).value();
}

void check(const Result<void, QuomError>& applied) {
  if (!applied.ok()) QUOM_PANIC("a benchmark op was refused: " + to_string(applied.error()));
}

void BM_TextInserts(benchmark::State& bm) {
  constexpr uint32_t kOps = 1'000'000;
  for (auto _ : bm) {
    bm.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    const ContainerIdx text = doc->try_get_text("text")->attached()->idx;
    std::optional<Transaction> txn(open(*doc));
    bm.ResumeTiming();
    for (uint32_t i = 0; i < kOps; ++i) {
      check(txn->apply_local_op(text,
                                RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"a", 1}, i}),
                                EventHint::InsertText{i, 1, 1, {}}, *doc));
    }
    bm.PauseTiming();
    // The ops join within each block of the arena's text buffer.
    if (txn->local_ops().size() > 64 || txn->event_hints.at(text).size() != 1) {
      QUOM_PANIC("typing should make a few ops and one hint");
    }
    txn.reset();
    doc.reset();
    bm.ResumeTiming();
  }
  bm.SetItemsProcessed(bm.iterations() * kOps);
}
BENCHMARK(BM_TextInserts)->Unit(benchmark::kMillisecond);

void BM_MapSets(benchmark::State& bm) {
  constexpr int kOps = 100'000;
  std::vector<InternalString> keys;
  for (int i = 0; i < kOps; ++i) keys.emplace_back("k" + std::to_string(i));
  for (auto _ : bm) {
    bm.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    const ContainerIdx map = doc->try_get_map("map")->attached()->idx;
    std::optional<Transaction> txn(open(*doc));
    bm.ResumeTiming();
    for (int i = 0; i < kOps; ++i) {
      check(txn->apply_local_op(map, MapSet{keys[i], QuomValue(i)},
                                EventHint::Map{keys[i], QuomValue(i)}, *doc));
    }
    bm.PauseTiming();
    txn.reset();
    doc.reset();
    bm.ResumeTiming();
  }
  bm.SetItemsProcessed(bm.iterations() * kOps);
}
BENCHMARK(BM_MapSets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
