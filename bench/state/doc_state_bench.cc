// The document state's diff application and liveness test.
//
//   ApplyDiffImport     one import touching 10,000 containers (5,000 child maps and 5,000 child
//                       lists of a root map, one record each, given in shuffled order)
//   ApplyDiffImportRecording  the same import with event recording on: every record becomes a
//                       user-facing diff and the change joins the open batch
//   ConvertBatch        the conversion of an event batch of 10,000 containers three levels deep
//                       (a root map, 99 maps in it, 100 texts in each) into one event: two
//                       records naming every container in shuffled order, composed per
//                       container, each container's path walked, the result sorted
//   IsDeleted/<cached>  is_deleted over every container of a nested document of 100,100
//                       containers (a root map, 100 lists, 10,000 maps in them, 90,000 texts in
//                       those maps; one map in ten dropped by its list): 0 with the dead caches
//                       emptied before each pass, 1 with them filled by the pass before
// "items_per_second" counts records applied, containers converted or containers tested.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/panic.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

constexpr PeerID kPeer = 1;

struct Doc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  DocState state{doc->arena, config, std::make_shared<std::atomic<PeerID>>(kPeer), doc};
  Counter counter = 0;
  ContainerIdx root = doc->arena.register_container(ContainerID::new_root("r", ContainerType::Map));

  // Applies a local op; returns the id a child container made by it gets.
  ContainerID local(ContainerIdx container, RawOpContent content, ContainerType child_type,
                    size_t atoms = 1) {
    const ContainerID child = ContainerID::new_normal(ID{kPeer, counter}, child_type);
    const RawOp raw{ID{kPeer, counter}, static_cast<Lamport>(counter), container, content};
    const Op op = inner_convert_op(doc->arena, std::move(content), counter, container);
    if (!state.apply_local_op(raw, op).ok()) QUOM_PANIC("a benchmark op was refused");
    counter += static_cast<Counter>(atoms);
    return child;
  }
  ContainerIdx idx(const ContainerID& id) const { return *doc->arena.id_to_idx(id); }
};

void run_import(benchmark::State& bm, bool recording) {
  constexpr int kChildren = 10'000;
  Doc d;
  std::vector<ContainerIdx> children;
  for (int i = 0; i < kChildren; ++i) {
    const ContainerType type = i % 2 == 0 ? ContainerType::Map : ContainerType::List;
    const ContainerID id = ContainerID::new_normal(ID{kPeer, d.counter}, type);
    d.local(d.root, MapSet{InternalString("c" + std::to_string(i)), QuomValue(id)}, type);
    children.push_back(d.idx(id));
  }
  if (recording) d.state.start_recording();
  std::mt19937 rng(7);
  Lamport lamport = 1'000'000;
  Counter remote = 0;
  for (auto _ : bm) {
    bm.PauseTiming();
    d.state.recorder.pending.clear();
    std::shuffle(children.begin(), children.end(), rng);
    std::vector<InternalContainerDiff> records;
    records.reserve(children.size());
    for (ContainerIdx child : children) {
      InternalContainerDiff r{child, false, DiffVariant(), DiffMode::kImport, std::nullopt};
      ++lamport;
      if (child.get_type() == ContainerType::Map) {
        MapDelta m;
        m.updated.emplace(InternalString("k"), MapValue{QuomValue(int64_t{lamport}), lamport, 2});
        r.diff = DiffVariant(InternalDiff(std::move(m)));
      } else {
        ListRawDelta l;
        l.push(ListRawDelta::Item::Insert{SliceWithId{ValueSlice(QuomValue(int64_t{lamport})),
                                                      std::nullopt, IdFull{2, lamport, remote++}}});
        r.diff = DiffVariant(InternalDiff(std::move(l)));
      }
      records.push_back(std::move(r));
    }
    InternalDocDiff diff{InternalString(""), EventTriggerKind::kImport, std::move(records),
                         Frontiers(ID{2, remote - 1})};
    bm.ResumeTiming();
    if (!d.state.apply_diff(std::move(diff), DiffMode::kImport).ok()) {
      QUOM_PANIC("the benchmark import was refused");
    }
  }
  bm.SetItemsProcessed(bm.iterations() * kChildren);
}

void BM_ApplyDiffImport(benchmark::State& bm) {
  run_import(bm, false);
}
BENCHMARK(BM_ApplyDiffImport)->Unit(benchmark::kMillisecond);

void BM_ApplyDiffImportRecording(benchmark::State& bm) {
  run_import(bm, true);
}
BENCHMARK(BM_ApplyDiffImportRecording)->Unit(benchmark::kMillisecond);

InternalContainerDiff user_facing(ContainerIdx idx, Diff diff) {
  InternalContainerDiff r{idx, false, DiffVariant(), DiffMode::kImport, std::nullopt};
  r.diff.variant.emplace<Diff>(std::move(diff));
  return r;
}

void BM_ConvertBatch(benchmark::State& bm) {
  constexpr int kMaps = 99;
  constexpr int kTextsPerMap = 100;
  Doc d;
  std::vector<ContainerIdx> all{d.root};
  for (int m = 0; m < kMaps; ++m) {
    const ContainerIdx map = d.idx(d.local(
        d.root,
        MapSet{InternalString("m" + std::to_string(m)),
               QuomValue(ContainerID::new_normal(ID{kPeer, d.counter}, ContainerType::Map))},
        ContainerType::Map));
    all.push_back(map);
    for (int t = 0; t < kTextsPerMap; ++t) {
      all.push_back(d.idx(d.local(
          map,
          MapSet{InternalString("t" + std::to_string(t)),
                 QuomValue(ContainerID::new_normal(ID{kPeer, d.counter}, ContainerType::Text))},
          ContainerType::Text)));
    }
  }
  if (all.size() != 10'000) QUOM_PANIC("the benchmark batch has the wrong size");

  // Two changes naming every container: text insertions "ab", then "c" after them; map keys.
  std::mt19937 rng(13);
  std::vector<InternalDocDiff> batch;
  for (int change = 0; change < 2; ++change) {
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<InternalContainerDiff> parts;
    parts.reserve(all.size());
    for (ContainerIdx idx : all) {
      if (idx.get_type() == ContainerType::Text) {
        TextDiff text;
        if (change == 1) text.push_retain(2);
        text.push_insert(TextDeltaValue(StringSlice::owned(change == 0 ? "ab" : "c")));
        parts.push_back(user_facing(idx, std::move(text)));
      } else {
        MapDiff map;
        map.updated.emplace(
            InternalString("k" + std::to_string(change)),
            ResolvedMapValue<ValueOrHandler>{QuomValue(int64_t{change}), IdLp{2, Lamport(change)}});
        parts.push_back(user_facing(idx, std::move(map)));
      }
    }
    batch.push_back(InternalDocDiff{InternalString(""), EventTriggerKind::kImport, std::move(parts),
                                    Frontiers(ID{2, change})});
  }
  d.state.start_recording();
  for (auto _ : bm) {
    bm.PauseTiming();
    d.state.recorder.events.clear();
    d.state.recorder.pending = batch;
    bm.ResumeTiming();
    d.state.convert_current_batch_diff_into_event();
    bm.PauseTiming();
    if (d.state.recorder.events.back().diff.size() != all.size()) {
      QUOM_PANIC("the benchmark event lost containers");
    }
    bm.ResumeTiming();
  }
  bm.SetItemsProcessed(bm.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ConvertBatch)->Unit(benchmark::kMillisecond);

void BM_IsDeleted(benchmark::State& bm) {
  const bool cached = bm.range(0) == 1;
  Doc d;
  std::vector<ContainerIdx> all{d.root};
  for (int l = 0; l < 100; ++l) {
    const ContainerID list_id = d.local(
        d.root,
        MapSet{InternalString("l" + std::to_string(l)),
               QuomValue(ContainerID::new_normal(ID{kPeer, d.counter}, ContainerType::List))},
        ContainerType::List);
    const ContainerIdx list = d.idx(list_id);
    all.push_back(list);
    for (int m = 0; m < 100; ++m) {
      const ContainerID map_id = ContainerID::new_normal(ID{kPeer, d.counter}, ContainerType::Map);
      d.local(list, RawListOp(RawListOp::Insert{QuomList{QuomValue(map_id)}, size_t(m)}),
              ContainerType::Map);
      const ContainerIdx map = d.idx(map_id);
      all.push_back(map);
      for (int t = 0; t < 9; ++t) {
        const ContainerID text_id =
            ContainerID::new_normal(ID{kPeer, d.counter}, ContainerType::Text);
        d.local(map, MapSet{InternalString("t" + std::to_string(t)), QuomValue(text_id)},
                ContainerType::Text);
        all.push_back(d.idx(text_id));
      }
    }
    // Drop every tenth map of the list, from the back so that positions stay put.
    for (int m = 90; m >= 0; m -= 10) {
      d.local(list,
              RawListOp(DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{static_cast<int64_t>(m), 1}}),
              ContainerType::Map);
    }
  }
  std::mt19937 rng(11);
  std::shuffle(all.begin(), all.end(), rng);
  size_t dead = 0;
  for (ContainerIdx idx : all) dead += d.state.is_deleted(idx);
  if (dead != 100 * 10 * 10) QUOM_PANIC("the benchmark document has the wrong dead count");
  for (auto _ : bm) {
    if (!cached) {
      bm.PauseTiming();
      d.state.clear_deleted_caches();
      bm.ResumeTiming();
    }
    size_t n = 0;
    for (ContainerIdx idx : all) n += d.state.is_deleted(idx);
    benchmark::DoNotOptimize(n);
  }
  bm.SetItemsProcessed(bm.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_IsDeleted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
