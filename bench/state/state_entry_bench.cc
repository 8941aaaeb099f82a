// Stored entries of map and list containers: encoding the state, and reading an entry to its
// value (header and value part) and to its full state.
//
//   ListEntry/<stage>   a list of 100,000 elements (small ints and strings, 4 peers)
//   MapEntry/<stage>    a map of 100,000 keys (one in ten deleted, 4 peers)
//   MovableListEntry/<stage>
//                       a movable list of 100,000 elements after 10,000 moves (each leaving a
//                       dead item behind) and 10,000 sets, 4 peers
//   TextEntry/<stage>   a text of 100,000 characters in 1,000 chunks of 4 peers, with 1,000
//                       overlapping marks
//   TreeEntry/<stage>   a tree of 100,000 nodes, each under the root or a random earlier node at
//                       a random two-byte position, one in ten then deleted, 4 peers (a tree has
//                       no value part: stage 1 builds the state too)
//   stage               0 encode, 1 decode to the value, 2 decode to the state
// "bytes_per_second" is entry bytes encoded or read.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/tree_state.h"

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
  ContainerIdx tree_idx = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));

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
  std::unique_ptr<TreeState> tree() const {
    std::mt19937 rng(4);
    auto out = std::make_unique<TreeState>(tree_idx);
    std::vector<TreeID> ids;
    ids.reserve(kElements);
    Lamport lamport = 0;
    const auto position = [&] {
      return FractionalIndex::from_bytes(
          {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0x80});
    };
    for (size_t i = 0; i < kElements; ++i) {
      const PeerID peer = rng() % 4;
      const auto counter = static_cast<Counter>(i);
      const TreeParentId parent = ids.empty() || rng() % 8 == 0
                                      ? TreeParentId(TreeParentId::Root{})
                                      : TreeParentId(ids[rng() % ids.size()]);
      ids.push_back(TreeID{peer, counter});
      (void)out->mov(ids.back(), parent, IdFull{peer, lamport++, counter}, position(), false);
    }
    for (size_t i = 0; i < kElements / 10; ++i) {
      (void)out->mov(ids[rng() % ids.size()], TreeParentId::Deleted{},
                     IdFull{0, lamport++, static_cast<Counter>(kElements + i)}, std::nullopt,
                     false);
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

// Chunk i is preceded by the start of mark i and followed by the end of mark i - 2.
RichtextContainerState marked_text(const SharedArena& arena, ContainerIdx idx) {
  constexpr size_t kChunks = 1'000;
  std::mt19937 rng(4);
  const Configure config;
  std::vector<SharedStyleOp> marks;
  richtext::RichtextStateLoader loader;
  for (size_t i = 0; i < kChunks; ++i) {
    const auto counter = static_cast<Counter>(i * 200);
    const PeerID peer = rng() % 4;
    marks.push_back(SharedStyleOp::make(
        StyleOp{static_cast<Lamport>(counter + 150), peer, counter + 100,
                InternalString(i % 2 == 0 ? "bold" : "link"), QuomValue(static_cast<int64_t>(i)),
                TextStyleInfoFlag::from_byte(0x84)}));
    loader.push(richtext::RichtextStateChunk::anchor(marks.back(), richtext::AnchorType::kStart));
    std::string text(kElements / kChunks, 'a' + static_cast<char>(i % 26));
    loader.push(richtext::RichtextStateChunk{
        richtext::TextChunk(arena.alloc_str_with_slice(text).slice,
                            IdFull{peer, static_cast<Lamport>(counter + 3), counter})});
    if (i >= 2)
      loader.push(richtext::RichtextStateChunk::anchor(marks[i - 2], richtext::AnchorType::kEnd));
  }
  for (size_t i = kChunks - 2; i < kChunks; ++i) {
    loader.push(richtext::RichtextStateChunk::anchor(marks[i], richtext::AnchorType::kEnd));
  }
  return RichtextContainerState(idx, config.text_style_config, std::move(loader));
}

void BM_TextEntry(benchmark::State& state) {
  Fixture f;
  const ContainerIdx idx =
      f.arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  run_stage(
      state,
      ContainerWrapper::from_state(
          State(std::make_unique<RichtextContainerState>(marked_text(f.arena, idx))), f.arena),
      idx, f.arena);
}
BENCHMARK(BM_TextEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ListEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(State(f.list()), f.arena), f.list_idx, f.arena);
}

void BM_MapEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(State(f.map()), f.arena), f.map_idx, f.arena);
}

void BM_MovableListEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(State(f.movable_list()), f.arena), f.movable_idx,
            f.arena);
}

void BM_TreeEntry(benchmark::State& state) {
  Fixture f;
  run_stage(state, ContainerWrapper::from_state(State(f.tree()), f.arena), f.tree_idx, f.arena);
}

BENCHMARK(BM_ListEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovableListEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
