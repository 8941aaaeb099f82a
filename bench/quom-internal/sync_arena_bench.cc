// Costs on the engine's hot paths: locking a document lock with no exclusive section open (one
// mutex lock and one atomic load), an emission to a few subscribers, appending short texts to the
// string arena, and a cached depth lookup.
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/lock/quom_mutex.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/utils/subscriber_set.h"

namespace quom {
namespace {

void BM_QuomMutexLockTxnSlot(benchmark::State& state) {
  QuomMutex<int> txn(QuomMutexKind::kTxn, 0);
  for (auto _ : state) {
    auto guard = txn.lock();
    benchmark::DoNotOptimize(*guard += 1);
  }
}
BENCHMARK(BM_QuomMutexLockTxnSlot);

void BM_SyncMutexLock(benchmark::State& state) {
  sync::Mutex<int> m(0);
  for (auto _ : state) {
    auto guard = m.lock();
    benchmark::DoNotOptimize(*guard += 1);
  }
}
BENCHMARK(BM_SyncMutexLock);

void BM_EmitToSubscribers(benchmark::State& state) {
  using Callback = std::function<bool(const int&)>;
  SubscriberSetWithQueue<int, Callback, int> set;
  int sum = 0;
  std::vector<Subscription> subscriptions;
  for (int64_t i = 0; i < state.range(0); ++i) {
    NewSubscription added = set.insert(1, [&sum](const int& e) {
      sum += e;
      return true;
    });
    added.activate();
    subscriptions.push_back(std::move(added.subscription));
  }
  for (auto _ : state) set.emit(1, 1);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EmitToSubscribers)->Arg(1)->Arg(4);

void BM_AllocShortText(benchmark::State& state) {
  SharedArena arena;
  const std::string text = "a short insert ñ";
  for (auto _ : state) benchmark::DoNotOptimize(arena.alloc_str_with_slice(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AllocShortText);

void BM_CachedDepth(benchmark::State& state) {
  SharedArena arena;
  ContainerIdx parent = arena.register_container(ContainerID::new_root("doc", ContainerType::Map));
  for (Counter i = 0; i < 64; ++i) {
    ContainerIdx child =
        arena.register_container(ContainerID::new_normal(ID{1, i}, ContainerType::Map));
    arena.set_parent(child, parent);
    parent = child;
  }
  for (auto _ : state) benchmark::DoNotOptimize(arena.get_depth(parent));
}
BENCHMARK(BM_CachedDepth);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
