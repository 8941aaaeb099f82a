// Timing loops the diff calculator benchmarks share: a kept calculator checking an op log out
// back and forth between two versions, and the once calculation of an import's diff.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"

namespace quom::bench {

// A version of an op log with its frontiers.
struct Version {
  VersionVector vv;
  Frontiers frontiers;
};

inline Version version_of(const OpLog& oplog) {
  return Version{oplog.dag().vv(), oplog.dag().frontiers()};
}

// Times a kept calculator checking `oplog` out from `v1` to `v2` and back, once each per
// iteration (items: checkouts), after one untimed checkout from `v2` to `v1` (it builds the op
// log's history cache). Returns the sum of `count(result)` over the timed checkouts. A failed
// calculation ends the benchmark with an error.
template <class Count>
size_t time_kept_checkouts(benchmark::State& state, const OpLog& oplog, const Version& v1,
                           const Version& v2, Count&& count) {
  DiffCalculator calc = DiffCalculator::kept();
  if (!calc.try_calc_diff_internal(oplog, v2.vv, v2.frontiers, v1.vv, v1.frontiers, nullptr).ok()) {
    state.SkipWithError("the calculation failed");
    return 0;
  }
  size_t counted = 0;
  for (auto _ : state) {
    auto forth =
        calc.try_calc_diff_internal(oplog, v1.vv, v1.frontiers, v2.vv, v2.frontiers, nullptr);
    auto back =
        calc.try_calc_diff_internal(oplog, v2.vv, v2.frontiers, v1.vv, v1.frontiers, nullptr);
    if (!forth.ok() || !back.ok()) {
      state.SkipWithError("the calculation failed");
      break;
    }
    counted += count(forth.value()) + count(back.value());
  }
  state.SetItemsProcessed(state.iterations() * 2);
  return counted;
}

// Imports `changes` into `oplog` untimed, then times a once calculator's diff of what the import
// added and returns it. REQUIRES: timing is paused; it is running on return.
inline Result<DiffCalcResult, QuomError> time_import_diff(benchmark::State& state, OpLog& oplog,
                                                          std::vector<Change> changes) {
  const Version from = version_of(oplog);
  if (!apply_decoded_changes_to_oplog(oplog, std::move(changes)).ok()) {
    state.SkipWithError("the import failed");
  }
  const Version to = version_of(oplog);
  state.ResumeTiming();
  DiffCalculator calc = DiffCalculator::once();
  return calc.try_calc_diff_internal(oplog, from.vv, from.frontiers, to.vv, to.frontiers, nullptr);
}

}  // namespace quom::bench
