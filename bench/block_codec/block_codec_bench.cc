// Writing and fully parsing one change block of a few hundred changes: typed text runs
// alternating with map sets, as an editing session leaves them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quom-internal/arena/op_convert.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"

namespace quom {
namespace {

constexpr PeerID kPeer = 42;

struct Session {
  SharedArena arena;
  std::vector<Change> changes;
};

RawOpContent typed(std::string text, uint32_t pos) {
  RawListOp::Insert insert;
  const auto len = static_cast<uint32_t>(text.size());
  insert.content.emplace<RawListOp::Insert::Text>(std::move(text), len);
  insert.pos = pos;
  return RawListOp(std::move(insert));
}

Session make_session(size_t n_changes) {
  Session s;
  ContainerIdx text =
      s.arena.register_container(ContainerID::new_root("body", ContainerType::Text));
  ContainerIdx map = s.arena.register_container(ContainerID::new_root("meta", ContainerType::Map));
  Counter counter = 0;
  Lamport lamport = 0;
  uint32_t pos = 0;
  for (size_t i = 0; i < n_changes; ++i) {
    Change c;
    c.id = ID{kPeer, counter};
    c.lamport = lamport;
    if (counter > 0) c.deps = Frontiers(ID{kPeer, counter - 1});
    c.timestamp = 1700000000 + static_cast<int64_t>(i) * 3;
    if (i % 2 == 0) {
      // A word typed one key at a time: the inserts fold into one op.
      for (char ch : std::string("word ")) {
        c.ops.push(inner_convert_op(s.arena, typed(std::string(1, ch), pos++),
                                    static_cast<Counter>(c.ctr_end()), text));
      }
    } else {
      c.ops.push(inner_convert_op(s.arena,
                                  MapSet{InternalString("key" + std::to_string(i % 16)),
                                         QuomValue(static_cast<int64_t>(i))},
                                  counter, map));
    }
    counter = static_cast<Counter>(c.ctr_end());
    lamport += static_cast<Lamport>(c.atom_len());
    s.changes.push_back(std::move(c));
  }
  return s;
}

void BM_EncodeBlock(benchmark::State& state) {
  Session s = make_session(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes block = encode_block(s.changes, s.arena);
    bytes = block.size();
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["block_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeBlock)->Arg(100)->Arg(400);

void BM_ParseBlock(benchmark::State& state) {
  Session s = make_session(static_cast<size_t>(state.range(0)));
  auto bytes = std::make_shared<const Bytes>(encode_block(s.changes, s.arena));
  for (auto _ : state) {
    // A fresh holder each time, so the header is decoded too.
    ChangesBlockBytes block(bytes);
    auto changes = block.parse(s.arena);
    if (!changes.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(changes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseBlock)->Arg(100)->Arg(400);

}  // namespace
}  // namespace quom
BENCHMARK_MAIN();
