// Wall and CPU time of a piece of a benchmark, for programs that report more than the harness's
// per-iteration mean: on a shared machine the wall time of a run can be several times its CPU
// time, and the first (cold) iteration pays page faults and cache misses that later ones do not.
//
//   bench::FirstIteration first;
//   for (auto _ : state) {
//     first.start();
//     work();
//     first.stop();
//   }
//   first.report(state);  // counters first_ms and first_cpu_ms
#pragma once

#include <time.h>

#include <chrono>

#include <benchmark/benchmark.h>

namespace quom::bench {

// Seconds of CPU time this thread has used.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Elapsed {
  double wall_s = 0;
  double cpu_s = 0;
};

// Runs `work` once and returns how long it took.
template <class F>
Elapsed measure(F&& work) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = thread_cpu_seconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
          thread_cpu_seconds() - cpu0};
}

// Times the first start()/stop() pair only; later pairs cost one branch.
class FirstIteration {
 public:
  void start() {
    if (done_) return;
    wall0_ = std::chrono::steady_clock::now();
    cpu0_ = thread_cpu_seconds();
  }
  void stop() {
    if (done_) return;
    elapsed_ = {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count(),
                thread_cpu_seconds() - cpu0_};
    done_ = true;
  }
  void report(benchmark::State& state) const {
    state.counters["first_ms"] = elapsed_.wall_s * 1e3;
    state.counters["first_cpu_ms"] = elapsed_.cpu_s * 1e3;
  }

 private:
  bool done_ = false;
  std::chrono::steady_clock::time_point wall0_;
  double cpu0_ = 0;
  Elapsed elapsed_;
};

}  // namespace quom::bench
