// Stored entries of map and list containers: encoding the state, and reading an entry to its
// value (header and value part) and to its full state.
//
//   ListEntry/<stage>   a list of 100,000 elements (small ints and strings, 4 peers)
//   MapEntry/<stage>    a map of 100,000 keys (one in ten deleted, 4 peers)
//   MovableListEntry/<stage>
//                       a movable list of 100,000 elements after 10,000 moves (each leaving a
//                       dead item behind) and 10,000 sets, 4 peers
//   stage               0 encode, 1 decode to the value, 2 decode to the state
// "bytes_per_second" is entry bytes encoded or read.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "quom-internal/state/container_wrapper.h"

namespace quom {
namespace {

constexpr size_t kElements = 100'000;

QuomValue element(std::mt19937& rng, size_t i) {
  if (rng() % 2 == 0) return QuomValue(static_cast<int64_t>(rng() % 1000));
  return QuomValue("item-" + std::to_string(i));
}

struct Fixture {
  SharedArena arena;
  ContainerIdx list_idx = arena.register_container(ContainerID::new_root("l", ContainerType::List));
  ContainerIdx map_idx = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  ContainerIdx movable_idx =
      arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));

  std::unique_ptr<ListState> list() const {
    std::mt19937 rng(1);
    auto out = std::make_unique<ListState>(list_idx);
    for (size_t i = 0; i < kElements; ++i) {
      const auto counter = static_cast<Counter>(i);
      out->insert(i, element(rng, i), IdFull{rng() % 4, static_cast<Lamport>(i + 3), counter});
    }
    return out;
  }
  // Laid out as the ops would leave it: a moved element stands on a later item with an id of its
  // own, its old item stays dead; a set element keeps the set's id.
  std::unique_ptr<MovableListState> movable_list() const {
    constexpr size_t kEdits = 10'000;
    std::mt19937 rng(3);
    auto out = std::make_unique<MovableListState>(movable_idx);
    const auto lamport = [](size_t n) { return static_cast<Lamport>(n); };
    Counter counter = 0;
    size_t moved = 0;
    for (size_t i = 0; i < kElements; ++i) {
      const PeerID peer = rng() % 4;
      const IdFull item{peer, lamport(i + 3), counter++};
      IdLp elem = item.idlp();
      if (moved < kEdits && i % (kElements / kEdits) == 0) {
        out->push_inner(item, std::nullopt);
        elem = {peer, lamport(i + 3)};
        ++moved;
        const IdFull to{peer, lamport(kElements + 3 + moved), counter++};
        const IdLp set = i % 2 == 0 ? elem : IdLp{peer, to.lamport + 1};
        out->push_inner(to, std::pair{CompactIdLp::from(elem),
                                      movable_list::Element{element(rng, i), set, {}}});
        continue;
      }
      const bool set = i % (kElements / kEdits) == 1;
      const IdLp last = set ? IdLp{(peer + 1) % 4, lamport(2 * kElements + i)} : elem;
      out->push_inner(item, std::pair{CompactIdLp::from(elem),
                                      movable_list::Element{element(rng, i), last, {}}});
    }
    return out;
  }
  std::unique_ptr<MapState> map() const {
    std::mt19937 rng(2);
    auto out = std::make_unique<MapState>(map_idx);
    for (size_t i = 0; i < kElements; ++i) {
      std::optional<QuomValue> v;
      if (i % 10 != 0) v = element(rng, i);
      out->insert(InternalString("key-" + std::to_string(i)),
                  MapValue{std::move(v), static_cast<Lamport>(i), rng() % 4});
    }
    return out;
  }
};

void run_stage(benchmark::State& state, ContainerWrapper wrapper, ContainerIdx idx,
               const SharedArena& arena) {
  const Bytes entry = wrapper.encode();
  const kv::SharedBytes stored(entry);
  const StateDecodeContext ctx{arena, {}, 1};
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(wrapper.encode());
        break;
      default: {
        auto w = ContainerWrapper::try_new_from_bytes(stored);
        auto ok = state.range(0) == 1 ? w->decode_value(idx, ctx) : w->decode_state(idx, ctx);
        if (!ok.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(w);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.size()));
  state.counters["entry_bytes"] = static_cast<double>(entry.size());
}

void BM_ListEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(f.list(), f.arena), f.list_idx, f.arena);
}

void BM_MapEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(f.map(), f.arena), f.map_idx, f.arena);
}

void BM_MovableListEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(f.movable_list(), f.arena), f.movable_idx, f.arena);
}

BENCHMARK(BM_ListEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovableListEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
