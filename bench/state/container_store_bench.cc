// The container store over a snapshot's state section of 100,000 stored maps (four keys each).
//
//   ContainerStoreOpen/1   decode: import, entry check, resolver (what a snapshot load pays)
//   ContainerStoreOpen/0   the same without the entry check: import and "fr" only
//   ContainerStoreCheck    the entry check alone, over an imported store
//   ContainerStoreReadOneKeyEach
//                          one map_get per map at the default value-cache limit (2048); counters:
//                          resident memory growth (rss_growth_mb) and resident wrappers
//   ContainerStoreFlushOnePercent
//                          flush after changing 1% of the maps through their states
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_store/container_store.h"
#include "quom-internal/state/container_store/entry_check.h"

namespace quom {
namespace {

constexpr size_t kMaps = 100'000;

std::string map_name(size_t i) {
  return "map-" + std::to_string(i);
}

struct Doc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  PeerCell peer = std::make_shared<std::atomic<PeerID>>(1);
  ContainerStore store{doc->arena, config, peer};

  std::vector<ContainerIdx> register_maps() const {
    std::vector<ContainerIdx> out;
    out.reserve(kMaps);
    for (size_t i = 0; i < kMaps; ++i) {
      out.push_back(
          doc->arena.register_container(ContainerID::new_root(map_name(i), ContainerType::Map)));
    }
    return out;
  }
};

const kv::SharedBytes& snapshot_state() {
  static const kv::SharedBytes bytes = [] {
    Doc d;
    const std::vector<ContainerIdx> maps = d.register_maps();
    for (size_t i = 0; i < kMaps; ++i) {
      MapState* m = d.store.get_or_create_mut(maps[i]).as<MapState>();
      m->insert(InternalString("title"), MapValue{QuomValue("title " + std::to_string(i)), 1, 1});
      m->insert(InternalString("count"), MapValue{QuomValue(static_cast<int64_t>(i)), 2, 1});
      m->insert(InternalString("done"), MapValue{QuomValue(i % 2 == 0), 3, 2});
      m->insert(InternalString("gone"), MapValue{std::nullopt, 4, 3});
    }
    if (!d.store.inner().flush().ok()) std::abort();
    if (!d.store.inner()
             .kv()
             .insert(as_bytes(kFrontiersKey), kv::SharedBytes(Frontiers(ID{1, 4}).encode()))
             .ok()) {
      std::abort();
    }
    return d.store.inner().kv().export_all();
  }();
  return bytes;
}

double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_ContainerStoreOpen(benchmark::State& state) {
  const kv::SharedBytes& bytes = snapshot_state();
  const bool check = state.range(0) != 0;
  for (auto _ : state) {
    Doc d;
    if (check) {
      auto fr = d.store.inner().decode(bytes);
      if (!fr.ok()) state.SkipWithError("decode failed");
    } else {
      KvWrapper& kv = d.store.inner().kv();
      if (!kv.import(bytes).ok()) state.SkipWithError("import failed");
      auto fr = kv.remove(as_bytes(kFrontiersKey));
      benchmark::DoNotOptimize(Frontiers::decode(fr->view()));
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ContainerStoreOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ContainerStoreCheck(benchmark::State& state) {
  Doc d;
  if (!d.store.inner().kv().import(snapshot_state()).ok()) state.SkipWithError("import failed");
  for (auto _ : state) {
    if (!check_stored_entries(d.store.inner().kv(), d.doc->arena, d.config).ok()) {
      state.SkipWithError("check failed");
    }
  }
  state.counters["entries"] = static_cast<double>(kMaps);
}
BENCHMARK(BM_ContainerStoreCheck)->Unit(benchmark::kMillisecond);

void BM_ContainerStoreReadOneKeyEach(benchmark::State& state) {
  double growth = 0;
  size_t resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<Doc>();
    if (!d->store.inner().decode(snapshot_state()).ok()) state.SkipWithError("decode failed");
    const std::vector<ContainerIdx> maps = d->register_maps();
    const double before = rss_mb();
    state.ResumeTiming();
    for (ContainerIdx idx : maps) benchmark::DoNotOptimize(d->store.map_get(idx, "count"));
    state.PauseTiming();
    growth = rss_mb() - before;
    resident = d->store.inner().resident_containers().size();
    d.reset();
    state.ResumeTiming();
  }
  state.counters["rss_growth_mb"] = growth;
  state.counters["resident"] = static_cast<double>(resident);
}
BENCHMARK(BM_ContainerStoreReadOneKeyEach)->Unit(benchmark::kMillisecond);

void BM_ContainerStoreFlushOnePercent(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<Doc>();
    if (!d->store.inner().decode(snapshot_state()).ok()) state.SkipWithError("decode failed");
    const std::vector<ContainerIdx> maps = d->register_maps();
    for (size_t i = 0; i < kMaps; i += 100) {
      d->store.get_or_create_mut(maps[i]).as<MapState>()->insert(InternalString("count"),
                                                                 MapValue{QuomValue(-1), 9, 1});
    }
    state.ResumeTiming();
    if (!d->store.inner().flush().ok()) state.SkipWithError("flush failed");
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ContainerStoreFlushOnePercent)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
