#include "bench/common/trace_bench_main.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <optional>

namespace quom::bench {

int run_trace_benchmarks(int argc, char** argv, const EditTrace** trace, const bool* failed) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // keep freed memory mapped between iterations
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <trace.json.gz> [benchmark flags]\n", argv[0]);
    return 1;
  }
  const std::optional<EditTrace> read = read_edit_trace(argv[1]);
  if (!read) return 1;
  *trace = &*read;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  *trace = nullptr;
  return failed != nullptr && *failed ? 1 : 0;
}

}  // namespace quom::bench
