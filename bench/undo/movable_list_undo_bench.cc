// The movable-list undo's two costly steps.
//
// BM_ModelUndoOfTenThousandMoves: a piece moved every tenth element of a 100,000-element list to
// the end. The model is built from the current capture of the touched elements (the 10,000 moved
// ones and their 20,000 neighbours) and the piece is undone on it; the time covers Model::create
// and Model::undo, the captures are built before it.
//
// BM_CompleteAnchorsOverTenThousandDeletedNeighbours: the list L n1 .. n10000 T R; the undone
// piece deletes T, a later change deletes n1 .. n10000. T's front search must pass all of them
// to reach L; each pass at the earlier version doubles its batch, so the checkouts grow with the
// logarithm of the run ("checkouts" counter, per completion). The time covers complete_anchors
// only; each iteration starts from a fresh copy of the record.
//
//   movable_list_undo_bench --benchmark_counters_tabular=true

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/movable_list.h"

namespace quom {
namespace {

using namespace undo::movable_list;

constexpr size_t kListLen = 100000;
constexpr size_t kMoved = 10000;
constexpr size_t kRun = 10000;

CompactIdLp elem_id(size_t i) {
  return CompactIdLp(1, static_cast<Lamport>(i));
}

Element at(size_t i, size_t index, IdLp pos) {
  return Element{QuomValue(static_cast<int64_t>(i)), elem_id(i), index, pos, elem_id(i).to_idlp()};
}

void BM_ModelUndoOfTenThousandMoves(benchmark::State& state) {
  // Before: element i at index i. Moved: every i = 10k + 5, to the end, in order.
  Inverse record{ContainerID::new_root("l", ContainerType::MovableList), {}, {}, {}, 0};
  record.before.reachable = record.after.reachable = true;
  std::vector<Element> current;
  std::vector<Element> anchors_now;
  for (size_t k = 0; k < kMoved; ++k) {
    const size_t i = 10 * k + 5;
    record.before.elements.push_back(at(i - 1, i - 1, elem_id(i - 1).to_idlp()));
    record.before.elements.push_back(at(i, i, elem_id(i).to_idlp()));
    record.before.elements.push_back(at(i + 1, i + 1, elem_id(i + 1).to_idlp()));
    record.before.ids.insert(elem_id(i));
    const IdLp moved_slot{2, static_cast<Lamport>(k)};
    record.after.elements.push_back(at(i, kListLen - kMoved + k, moved_slot));
    record.after.ids.insert(elem_id(i));
    // Now: the neighbours where they were (9 per gap), the moved ones at the end.
    anchors_now.push_back(at(i - 1, i - 1 - k, elem_id(i - 1).to_idlp()));
    anchors_now.push_back(at(i + 1, i - k, elem_id(i + 1).to_idlp()));
  }
  current = anchors_now;
  for (const Element& e : record.after.elements) current.push_back(e);

  size_t edits_made = 0;
  for (auto _ : state) {
    Model model = Model::create(current);
    std::vector<Edit> edits;
    NativePreflight preflight;
    model.undo(record, {}, {}, edits, preflight);
    edits_made = edits.size();
    benchmark::DoNotOptimize(model.order.size());
  }
  if (edits_made != kMoved) QUOM_PANIC("every moved element should be placed back once");
  state.counters["edits"] = static_cast<double>(edits_made);
  state.counters["model"] = static_cast<double>(current.size());
}

// Runs f() with the transaction slot held and empty, then renews the transaction and clears the
// detached flag (as the revert executor does once back at the latest version).
template <class F>
auto in_slot(const QuomDoc& doc, F&& f) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  if (!slot) QUOM_PANIC("a commit without renewal released the transaction slot");
  auto r = f();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  doc.inner()->detached.store(false);
  return r;
}

Frontiers latest(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}

void commit(const QuomDoc& doc) {
  CommitOptions o;
  o.immediate_renew = true;
  doc.commit_internal(o, false);
}

void BM_CompleteAnchorsOverTenThousandDeletedNeighbours(benchmark::State& state) {
  QuomDoc doc;
  doc.start_auto_commit();
  const MovableListHandler list = *doc.try_get_movable_list("l");
  for (size_t i = 0; i < kRun + 3; ++i) {
    if (!list.insert(i, QuomValue(static_cast<int64_t>(i))).ok()) QUOM_PANIC("insert failed");
  }
  commit(doc);
  const Frontiers before = latest(doc);
  const Counter start = doc.oplog_vv().get(doc.peer_id());
  if (!list.delete_(kRun + 1, 1).ok()) QUOM_PANIC("delete failed");  // T
  commit(doc);
  const Piece piece{IdSpan{doc.peer_id(), CounterSpan{start, doc.oplog_vv().get(doc.peer_id())}},
                    before};
  if (!list.delete_(1, kRun).ok()) QUOM_PANIC("delete failed");  // n1 .. n10000
  commit(doc);

  ScopeMap combined;
  {
    auto oplog = doc.inner()->oplog->lock();
    if (!scopes(doc, *oplog, {piece}, combined).ok()) QUOM_PANIC("scopes failed");
  }
  const ContainerID id = list.id();
  const Frontiers now = latest(doc);
  Snapshot captured = in_slot(doc, [&] {
    if (!doc._checkout_without_emitting(before, false).ok()) QUOM_PANIC("checkout failed");
    Snapshot s = Snapshot::capture_span(doc, id, combined.at(id), combined.at(id), true);
    if (!doc._checkout_without_emitting(now, false).ok()) QUOM_PANIC("checkout failed");
    return s;
  });
  const Inverse record{id, before, std::move(captured), Snapshot{}, 0};

  size_t checkouts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Inverse> inverses{record};
    state.ResumeTiming();
    size_t made = 0;
    Result<void, QuomError> r =
        in_slot(doc, [&] { return complete_anchors(doc, inverses, combined, {}, {}, now, &made); });
    if (!r.ok()) QUOM_PANIC("complete_anchors failed");
    if (inverses[0].before.elements.size() != 3) QUOM_PANIC("T should have found L and R");
    checkouts = made;
  }
  state.counters["checkouts"] = static_cast<double>(checkouts);
}

BENCHMARK(BM_ModelUndoOfTenThousandMoves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleteAnchorsOverTenThousandDeletedNeighbours)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
