// The stored entry of a text container holding the end of a recorded editing session: the trace
// replayed as local ops (one insert or delete per patch), then the entry encoded, read to its
// value and read to its full state.
//
//   text_trace_entry_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
//   TraceTextEntry/<stage>   0 encode, 1 decode to the value, 2 decode to the state;
//                            "bytes_per_second" is entry bytes encoded or read
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository. The program fails when the replayed or the decoded text is not the trace's
// end content, or when the entry, stored under its container's id, exported, imported into a fresh
// store and read into a fresh document, does not give the same text and the same entry.
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

// The trace applied to an empty text, one local op per patch part.
std::unique_ptr<RichtextContainerState> replay(const bench::EditTrace& trace,
                                               const SharedArena& arena, ContainerIdx idx,
                                               const Configure& config) {
  auto text = std::make_unique<RichtextContainerState>(idx, config.text_style_config);
  Counter counter = 0;
  auto apply = [&](RawListOp content, size_t atoms) {
    const RawOp raw{ID{1, counter}, static_cast<Lamport>(counter), idx, content};
    const Op op = inner_convert_op(arena, RawOpContent(std::move(content)), counter, idx);
    (void)text->apply_local_op(raw, op);
    counter += static_cast<Counter>(atoms);
  };
  for (const bench::TraceTxn& txn : trace.txns) {
    for (const bench::TracePatch& p : txn.patches) {
      if (p.del > 0) {
        apply(DeleteSpanWithId{ID{1, 0}, DeleteSpan{static_cast<int64_t>(p.pos),
                                                    static_cast<int64_t>(p.del)}},
              p.del);
      }
      if (!p.insert.empty()) {
        size_t chars = 0;
        for (char c : p.insert) chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
        apply(RawListOp::Insert{RawListOp::Insert::Text{p.insert, static_cast<uint32_t>(chars)},
                                p.pos},
              chars);
      }
    }
  }
  return text;
}

// The entry through a store's export and import, decoded in a document of its own: the same text,
// the same length and the same entry written back.
bool survives_store_round_trip(const Bytes& entry, const ContainerID& id,
                               const RichtextContainerState& original) {
  KvWrapper kv = KvWrapper::new_mem();
  if (!kv.insert(id.to_bytes(), kv::SharedBytes(entry)).ok()) return false;
  KvWrapper fresh = KvWrapper::new_mem();
  if (!fresh.import(kv.export_all()).ok()) return false;
  const std::optional<kv::SharedBytes> stored = fresh.get(id.to_bytes());
  if (!stored) return false;
  SharedArena arena;
  const ContainerIdx idx = arena.register_container(id);
  auto w = ContainerWrapper::try_new_from_bytes(*stored);
  if (!w.ok() || !w->decode_state(idx, StateDecodeContext{arena, Configure(), 2}).ok()) {
    return false;
  }
  const auto& copy = *w->state()->as<RichtextContainerState>();
  return copy.get_value() == original.get_value() && copy.len_entity() == original.len_entity() &&
         w->encode() == entry;
}

void BM_TraceTextEntry(benchmark::State& state) {
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  SharedArena arena;
  const Configure config;
  const ContainerIdx idx =
      arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  std::unique_ptr<RichtextContainerState> text = replay(trace, arena, idx, config);
  const QuomValue end(trace.end);
  if (!(text->get_value() == end)) {
    state.SkipWithError("the replayed text differs from the trace's end content");
    g_failed = true;
    return;
  }
  ContainerWrapper wrapper = ContainerWrapper::from_state(State(std::move(text)), arena);
  const Bytes entry = wrapper.encode();
  const kv::SharedBytes stored(entry);
  const StateDecodeContext ctx{arena, config, 1};
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(wrapper.encode());
      continue;
    }
    auto w = ContainerWrapper::try_new_from_bytes(stored);
    auto ok = state.range(0) == 1 ? w->decode_value(idx, ctx) : w->decode_state(idx, ctx);
    if (!ok.ok()) {
      state.SkipWithError("decode failed");
      g_failed = true;
      return;
    }
    benchmark::DoNotOptimize(w);
  }
  // The decoded state must hold the end content and write the same entry.
  auto w = ContainerWrapper::try_new_from_bytes(stored);
  if (!w.ok() || !w->decode_state(idx, ctx).ok() ||
      !(w->state()->as<RichtextContainerState>()->get_value() == end) || w->encode() != entry) {
    state.SkipWithError("the decoded text differs from the trace's end content");
    g_failed = true;
    return;
  }
  if (!survives_store_round_trip(entry, *arena.idx_to_id(idx),
                                 *wrapper.state()->as<RichtextContainerState>())) {
    state.SkipWithError("the entry read back from an exported store differs");
    g_failed = true;
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.size()));
  state.counters["entry_bytes"] = static_cast<double>(entry.size());
}
BENCHMARK(BM_TraceTextEntry)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
