// The main of a benchmark program over one editing trace, `program <trace.json.gz> [benchmark
// flags]`: reads the trace into `*trace` for the registered benchmarks and runs them. The program
// fails when the trace cannot be read, or when `failed` (if given) was set by a benchmark whose
// replay missed the trace's end content.
#pragma once

#include "bench/common/edit_trace.h"

namespace quom::bench {

int run_trace_benchmarks(int argc, char** argv, const EditTrace** trace,
                         const bool* failed = nullptr);

}  // namespace quom::bench
