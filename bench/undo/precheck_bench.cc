// The revert pre-check over a batch of 10,000 map and list diffs. The document holds a root map
// with 5,000 child maps and 5,000 child lists of one element each; each map diff sets a plain
// value and a new text child, each list diff replaces the list's element by a value and a new
// map child. BM_FastPath checks that batch (no unknown-kind child: one walk of the order list);
// BM_BothPasses checks it with one more map diff at the end that sets an Unknown(7) child, so
// that both passes run over every container and the last diff is refused. Nothing needs a
// trace.
//
//   precheck_bench --benchmark_counters_tabular=true

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/precheck.h"

namespace quom {
namespace {

constexpr size_t kDiffs = 10000;

struct Fixture {
  QuomDoc doc;
  DiffBatch batch;
  DiffBatch with_unknown;
};

ValueOrHandler child(const ContainerID& id) {
  return ValueOrHandler(QuomValue(id));
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    const MapHandler root = *f->doc.try_get_map("m");
    for (size_t i = 0; i < kDiffs; ++i) {
      const bool is_map = i % 2 == 0;
      const ContainerType kind = is_map ? ContainerType::Map : ContainerType::List;
      const std::string key = "c" + std::to_string(i);
      Result<Handler, QuomError> made =
          root.insert_container(key, Handler::new_unattached(kind).value());
      QUOM_CHECK(made.ok());
      const ContainerID id = made.value().id();
      const ContainerID fresh = ContainerID::new_normal(
          ID{7, static_cast<Counter>(i)}, is_map ? ContainerType::Text : ContainerType::Map);
      if (is_map) {
        MapDiff d;
        d.updated.emplace(InternalString("x"),
                          ResolvedMapValue<ValueOrHandler>{ValueOrHandler(QuomValue(1)), {}});
        d.updated.emplace(InternalString("t"), ResolvedMapValue<ValueOrHandler>{child(fresh), {}});
        f->batch.diffs.emplace(id, Diff(std::move(d)));
      } else {
        const ListHandler list = *made.value().get_if<ListHandler>();
        QUOM_CHECK(list.insert(0, QuomValue(1)).ok());
        const std::vector<ValueOrHandler> values = {ValueOrHandler(QuomValue(2)), child(fresh)};
        ListDiff d;
        d.push_insert(
            delta::ListDeltaValue<ValueOrHandler>(std::span<const ValueOrHandler>(values)));
        d.push_delete(1);
        f->batch.diffs.emplace(id, Diff(std::move(d)));
      }
      f->batch.order.push_back(id);
    }
    f->doc.commit_internal(CommitOptions{}, false);
    f->with_unknown = f->batch;
    MapDiff last;
    last.updated.emplace(
        InternalString("u"),
        ResolvedMapValue<ValueOrHandler>{
            child(ContainerID::new_normal(ID{7, 1 << 20}, ContainerType::Unknown(7))), {}});
    f->with_unknown.order.push_back(root.id());
    f->with_unknown.diffs.emplace(root.id(), Diff(std::move(last)));
    return f;
  }();
  return *f;
}

void run(benchmark::State& state, const DiffBatch& batch, bool want_ok) {
  const Fixture& f = fixture();
  const ContainerRemap remap;
  const undo::movable_list::PlanMap plans;
  for (auto _ : state) {
    Result<undo::ContainerIdSet, QuomError> r =
        undo::check_apply_diff_creates_no_unknown_container(f.doc, batch, remap, plans);
    QUOM_CHECK(r.ok() == want_ok);
    benchmark::DoNotOptimize(r);
  }
  state.counters["diffs"] = static_cast<double>(batch.order.size());
  state.counters["ns_per_diff"] = benchmark::Counter(
      static_cast<double>(batch.order.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FastPath(benchmark::State& state) {
  run(state, fixture().batch, true);
}
BENCHMARK(BM_FastPath)->Unit(benchmark::kMicrosecond);

void BM_BothPasses(benchmark::State& state) {
  run(state, fixture().with_unknown, false);
}
BENCHMARK(BM_BothPasses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
