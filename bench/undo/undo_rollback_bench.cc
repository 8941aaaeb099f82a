// The rollback of a failed revert: a document of 100,000 text operations (1,000 commits of 100
// single-character inserts at spread positions), then a revert whose batch inserts 10,000
// characters at 10,000 separate places in the text (10,000 operations of the scoped transaction)
// and fails at its last container. Only finish_undo_rollback is timed; the document and the
// applied revert are built again for every iteration, outside the timing.
//
//   undo_rollback_bench --benchmark_counters_tabular=true

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/apply_revert.h"
#include "quom-internal/undo/rollback.h"
#include "quom-internal/utils/string_slice.h"

namespace quom {
namespace {

constexpr size_t kCommits = 1000;
constexpr size_t kOpsPerCommit = 100;
constexpr size_t kRevertOps = 10000;

void commit(const QuomDoc& doc) {
  CommitOptions options;
  options.immediate_renew = true;
  doc.commit_internal(options, false);
}

void build(const QuomDoc& doc) {
  doc.start_auto_commit();
  TextHandler body = *doc.try_get_text("body");
  std::mt19937_64 rng(7);
  size_t len = 0;
  for (size_t c = 0; c < kCommits; ++c) {
    for (size_t i = 0; i < kOpsPerCommit; ++i) {
      const size_t pos = std::uniform_int_distribution<size_t>(0, len)(rng);
      if (!body.insert(pos, "a", richtext::PosType::kUnicode).ok()) QUOM_PANIC("insert failed");
      ++len;
    }
    commit(doc);
  }
}

// Every other position of the text gets an "x": 10,000 operations that do not merge.
Diff spread_inserts() {
  TextDiff d;
  for (size_t i = 0; i < kRevertOps; ++i) {
    if (i > 0) d.push(TextDiff::Item::retain(1));
    d.push(TextDiff::Item::replace(TextDeltaValue(StringSlice::owned("x"))));
  }
  return Diff(std::move(d));
}

void BM_RollbackOfAFailedRevert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc;
    doc.emplace();
    build(*doc);
    const ContainerID body = ContainerID::new_root("body", ContainerType::Text);
    const ContainerID last = ContainerID::new_root("meta", ContainerType::Text);
    DiffBatch batch;
    batch.order = {body, last};
    batch.diffs.emplace(body, spread_inserts());
    batch.diffs.emplace(last, Diff(MapDiff()));  // a map diff for a text: the last one fails
    undo::movable_list::PlanMap plans;
    ContainerRemap containers;
    undo::movable_list::ElementRemap elements;
    std::optional<uint64_t> scope;
    {
      auto gate = doc->inner()->txn->lock_exclusive();
      {
        auto [pending, slot] = doc->commit_internal(CommitOptions{}, false);
        if (!undo::apply_native_undo_plans(false, *slot, *doc, scope, batch, plans, containers,
                                           elements)
                 .ok()) {
          QUOM_PANIC("the first step failed");
        }
      }
      doc->start_auto_commit();
      if (undo::apply_undo_diff(std::move(batch), false, *doc, containers, plans, elements).ok()) {
        QUOM_PANIC("the revert was meant to fail");
      }
      state.ResumeTiming();
      undo::finish_undo_rollback(*doc, *scope, false);
      state.PauseTiming();
    }
    if (doc->try_get_text("body")->len(richtext::PosType::kUnicode) != kCommits * kOpsPerCommit) {
      QUOM_PANIC("the rollback left the revert's text");
    }
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["revert_ops"] = kRevertOps;
  state.counters["doc_ops"] = kCommits * kOpsPerCommit;
}
BENCHMARK(BM_RollbackOfAFailedRevert)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
