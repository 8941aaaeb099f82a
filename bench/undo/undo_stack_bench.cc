// An undo stack under remote edits: 100 steps in 10 rows, with 10,000 single-character remote
// text events arriving 1,000 after each row's steps (each event one composition into the back
// row's batch, however many steps wait), then every step popped (the emptied rows' batches
// folded into the rows before them). The time covers the pushes, compositions and pops; the
// events are built before it. Positions are random over the text the batch describes (fixed
// seed), on one container.
//
//   undo_stack_bench --benchmark_counters_tabular=true

#include <cstddef>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/undo/stack.h"
#include "quom-internal/utils/string_slice.h"

namespace quom {
namespace {

constexpr size_t kRows = 10;
constexpr size_t kStepsPerRow = 10;
constexpr size_t kEvents = 10000;
constexpr size_t kBaseLen = 1000;

std::vector<ContainerDiff> make_events() {
  const ContainerID text = ContainerID::new_root("body", ContainerType::Text);
  std::mt19937_64 rng(42);
  std::vector<ContainerDiff> events;
  events.reserve(kEvents);
  size_t len = kBaseLen;
  for (size_t i = 0; i < kEvents; ++i) {
    TextDiff d;
    d.push_retain(std::uniform_int_distribution<size_t>(0, len)(rng));
    d.push_insert(TextDeltaValue(StringSlice::owned("x")));
    ++len;
    events.push_back(ContainerDiff{text,
                                   {},
                                   Diff(std::move(d)),
                                   std::nullopt,
                                   ContainerIdx::from_index_and_type(0, ContainerType::Text),
                                   false});
  }
  return events;
}

void BM_RemoteEventsThenPopAll(benchmark::State& state) {
  const std::vector<ContainerDiff> events = make_events();
  const size_t per_row = kEvents / kRows;
  for (auto _ : state) {
    Stack stack;
    Counter counter = 0;
    for (size_t row = 0; row < kRows; ++row) {
      for (size_t step = 0; step < kStepsPerRow; ++step) {
        stack.push_with_merge({counter, counter + 1}, {}, false);
        ++counter;
      }
      for (size_t e = row * per_row; e < (row + 1) * per_row; ++e) {
        stack.compose_remote_event(std::span<const ContainerDiff>(&events[e], 1));
      }
    }
    if (stack.rows().size() != kRows) QUOM_PANIC("the stack has the wrong number of rows");
    size_t popped = 0;
    while (auto item = stack.pop()) {
      benchmark::DoNotOptimize(item->second.get());
      ++popped;
    }
    if (popped != kRows * kStepsPerRow) QUOM_PANIC("the stack lost steps");
  }
  state.counters["time_per_event"] =
      benchmark::Counter(static_cast<double>(kEvents) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RemoteEventsThenPopAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
