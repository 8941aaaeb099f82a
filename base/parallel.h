// each_in_parallel: runs job(0) .. job(count - 1) on a few threads at once, the calling thread
// among them, and returns when every job has returned; each_in_order also hands each result to
// the calling thread, in order, as it is ready. For independent pieces of one request (the sheet
// parts of a workbook, say) that would otherwise run one after the other.
//
//   std::vector<Result<Part, Error>> parts(names.size());
//   each_in_parallel(names.size(), [&](size_t i) { parts[i] = read(names[i]); });
//
// Jobs are taken in index order, each once; which thread runs one is unspecified, so a job writes
// only what is its own (its slot of a vector). Jobs must not throw. When no thread can be started
// the calling thread runs every job. A thread that waits for a job to end yields the processor
// for the first milliseconds rather than sleeping, so that it goes on as soon as the job ends.
#pragma once

#include <cstddef>

#include "base/function_ref.h"

namespace quom {

// At most this many threads run the jobs of one call: past it, the pieces of one file are too
// few and too small for more to pay off, and a burst of requests should not take every processor.
inline constexpr size_t kMostParallelThreads = 4;

// The threads a call with `count` jobs would use: at least 1, at most `count`, the processors
// the system has and kMostParallelThreads.
size_t parallel_threads(size_t count);

void each_in_parallel(size_t count, FunctionRef<void(size_t)> job);

// The same, with then(i) called on the calling thread for each i in index order once job(i) has
// returned, so that the caller takes each result while later jobs still run. Once then(i) returns
// false no later `then` is called and no job not yet started runs. The calling thread runs jobs
// too while the next result is not ready and jobs are left. Returns when every job started has
// returned.
void each_in_order(size_t count, FunctionRef<void(size_t)> job, FunctionRef<bool(size_t)> then);

// Returns once done() is true: for the end of work running on another thread. It yields the
// processor for the first milliseconds, then sleeps in short steps.
void wait_until(FunctionRef<bool()> done);

}  // namespace quom
