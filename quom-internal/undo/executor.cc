#include "quom-internal/undo/executor.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/panic.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/apply_revert.h"
#include "quom-internal/undo/precheck.h"
#include "quom-internal/undo/rollback.h"

namespace quom::undo {
namespace {

std::atomic<size_t> g_checkouts{0};

void checkout_or_stop(const QuomDoc& doc, const Frontiers& to) {
  g_checkouts.fetch_add(1, std::memory_order_relaxed);
  if (!doc._checkout_without_emitting(to, false).ok())
    QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
}

Result<void, QuomError> return_to_latest(const QuomDoc& doc, const Frontiers& latest) {
  if (const auto& seam = executor_seams().return_to_latest) {
    if (std::optional<QuomError> e = seam()) return err(std::move(*e));
  }
  g_checkouts.fetch_add(1, std::memory_order_relaxed);
  QUOM_TRY(doc._checkout_without_emitting(latest, false));
  doc.inner()->detached.store(false, std::memory_order_release);
  return {};
}

ID piece_last_id(const movable_list::Piece& p) {
  return {p.span.peer, p.span.counter.end - 1};
}

// Documents whose history passed the strict parse; weak so that a freed document's address
// cannot pass for a new one.
struct CheckedDocs {
  std::mutex mutex;
  std::map<const QuomDocInner*, std::weak_ptr<QuomDocInner>> docs;
};
CheckedDocs& checked_docs() {
  static CheckedDocs* docs = new CheckedDocs();
  return *docs;
}

}  // namespace

RevertApplication default_revert_application() {
  RevertApplication app;
  app.apply_native = apply_native_undo_plans;
  app.apply_diff = apply_undo_diff;
  app.finish = finish_undo_rollback;
  return app;
}

RevertApplication& revert_application() {
  static RevertApplication* app = new RevertApplication(default_revert_application());
  return *app;
}

ExecutorSeams& executor_seams() {
  static ExecutorSeams* seams = new ExecutorSeams();
  return *seams;
}

size_t revert_checkouts() {
  return g_checkouts.load(std::memory_order_relaxed);
}

ID span_last_id(const IdSpan& span) {
  if (span.counter.start < span.counter.end) return {span.peer, span.counter.end - 1};
  return {span.peer, span.counter.start};
}

CounterSpan covered_counters(const IdSpan& span) {
  if (span.counter.start < span.counter.end) return span.counter;
  return {span.counter.end + 1, span.counter.start + 1};
}

std::vector<movable_list::Piece> split_into_pieces(const AppDag& dag, const IdSpan& span) {
  std::vector<movable_list::Piece> pieces;
  const CounterSpan range = covered_counters(span);
  Counter c = range.start;
  while (c < range.end) {
    auto found = dag.try_get(ID{span.peer, c});
    if (!found.ok() || !found.value()) QUOM_PANIC("revert: no causal-graph node holds the span");
    const AppDagNode& node = *found.value();
    Frontiers deps = node->cnt == c ? node->deps : Frontiers(ID{span.peer, c - 1});
    const Counter end = std::min(range.end, node->end());
    pieces.push_back({IdSpan{span.peer, {c, end}}, std::move(deps)});
    c = end;
  }
  return pieces;
}

DiffBatch undo_diff_between(const QuomDoc& doc, const Frontiers& from, const Frontiers& to,
                            RevertWork* work) {
  checkout_or_stop(doc, from);
  std::optional<size_t> piece;
  if (work && work->pieces) {
    for (size_t i = 0; i < work->pieces->size(); ++i) {
      const movable_list::Piece& p = (*work->pieces)[i];
      if (Frontiers(piece_last_id(p)) == from && p.deps == to) {
        piece = i;
        break;
      }
    }
  }
  struct Captured {
    ContainerID id;
    const movable_list::Scope* scope;
    const movable_list::Scope* combined;
    movable_list::Snapshot after;
  };
  std::vector<Captured> captured;
  if (piece) {
    for (const auto& [id, scope] : (*work->scopes)[*piece]) {
      auto all = work->combined->find(id);
      if (all == work->combined->end()) QUOM_PANIC("no entry found for key");
      captured.push_back(
          {id, &scope, &all->second,
           movable_list::Snapshot::capture_span(doc, id, scope, all->second, false)});
    }
  }
  {
    auto state = doc.inner()->state->lock();
    if (!state->recorder.recording) state->start_recording();
  }
  checkout_or_stop(doc, to);
  if (piece) {
    for (Captured& c : captured) {
      work->inverses.push_back(movable_list::Inverse{
          c.id, (*work->pieces)[*piece].deps,
          movable_list::Snapshot::capture_span(doc, c.id, *c.scope, *c.combined, true),
          std::move(c.after), *piece});
    }
  }
  std::vector<DocDiff> events;
  {
    auto state = doc.inner()->state->lock();
    if (state->recorder.recording) {
      state->convert_current_batch_diff_into_event();
      events = std::move(state->recorder.events);
    }
    state->recorder = EventRecorder{};
  }
  DiffBatch batch;
  for (DocDiff& event : events) {
    for (ContainerDiff& cd : event.diff) {
      const Diff* chosen = cd.change();
      if (!chosen) continue;
      if (batch.diffs.contains(cd.id)) QUOM_PANIC("Duplicate container ID in diff events");
      batch.diffs.emplace(cd.id, *chosen);
      batch.order.push_back(cd.id);
    }
  }
  if (piece) {
    for (const ContainerID& id : batch.order) {
      if (id.container_type() != ContainerType::MovableList) continue;
      if (!movable_list::needs_full_capture(doc, id, batch.diffs.at(id))) continue;
      work->snapshots[id] = {*piece, movable_list::Snapshot::capture(doc, id)};
    }
  }
  return batch;
}

Result<void, QuomError> check_history_parses(const QuomDoc& doc) {
  const std::shared_ptr<QuomDocInner>& inner = doc.inner();
  CheckedDocs& checked = checked_docs();
  {
    std::lock_guard lock(checked.mutex);
    auto it = checked.docs.find(inner.get());
    if (it != checked.docs.end() && it->second.lock() == inner) return {};
  }
  {
    auto oplog = inner->oplog->lock();
    const AppDag& dag = oplog->dag();
    for (const auto& [peer, end] : dag.vv()) {
      const Counter start = dag.shallow_root_vv().get(peer).value_or(0);
      if (end <= start) continue;
      QUOM_TRY(oplog->change_store().iter_blocks_inner(IdSpan{peer, {start, end}}, true));
    }
  }
  std::lock_guard lock(checked.mutex);
  std::erase_if(checked.docs, [](const auto& e) { return e.second.expired(); });
  checked.docs[inner.get()] = inner;
  return {};
}

Result<std::unique_ptr<CommitWhenDrop>, QuomError> undo_internal_with(
    const QuomDoc& doc, const IdSpan& span, ContainerRemap& containers, const DiffBatch& remote,
    const UndoCallback& callback, std::optional<DiffBatch>& forward,
    movable_list::ElementRemap& elements) {
  TxnExclusiveGuard gate = doc.inner()->txn->lock_exclusive();
  if (doc.is_readonly_detached()) return err(QuomError::EditWhenDetached{});

  CommitOptions entry;
  entry.immediate_renew = false;
  auto [pending, slot] = doc.commit_internal(entry, true);
  if (!slot) QUOM_PANIC("revert: the entry commit released the transaction slot");
  auto fail_early = [&, &pending = pending, &slot = slot](QuomError e) {
    slot.reset();
    try_renew_txn_if_auto_commit(doc, std::move(pending));
    return err(std::move(e));
  };

  const ID last = span_last_id(span);
  const bool known = last.counter >= 0 && doc.inner()->oplog->lock()->dag().vv().includes_id(last);
  if (!known) return fail_early(QuomError::UndoInvalidIdSpan{last});
  if (auto parsed = check_history_parses(doc); !parsed.ok())
    return fail_early(std::move(parsed).error());

  // The history's latest version, not the state's: a document checked out to an older version
  // (detached editing on) would otherwise get the revert, computed for the latest version,
  // applied to the old one, and then lose its detached flag while standing there.
  const Frontiers latest = doc.inner()->oplog->lock()->dag().frontiers();
  bool was_recording = false;
  {
    auto state = doc.inner()->state->lock();
    was_recording = state->recorder.recording;
    state->recorder = EventRecorder{};
  }
  auto restart_recording = [&] {
    if (was_recording) doc.inner()->state->lock()->start_recording();
  };

  std::vector<movable_list::Piece> pieces;
  movable_list::ScopeMap combined;
  Result<std::vector<movable_list::ScopeMap>, QuomError> scopes =
      std::vector<movable_list::ScopeMap>{};
  {
    auto oplog = doc.inner()->oplog->lock();
    pieces = split_into_pieces(oplog->dag(), span);
    scopes = movable_list::scopes(doc, *oplog, pieces, combined);
  }
  if (pieces.empty()) QUOM_PANIC("revert of an empty span");
  if (!scopes.ok()) {
    restart_recording();
    return fail_early(std::move(scopes).error());
  }

  RevertWork work;
  work.pieces = &pieces;
  work.scopes = &scopes.value();
  work.combined = &combined;
  std::optional<DiffBatch> carried;
  std::optional<DiffBatch> kept;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Frontiers after(piece_last_id(pieces[i]));
    DiffBatch a = undo_diff_between(doc, after, pieces[i].deps, &work);
    DiffBatch own_b;
    const DiffBatch* b = &remote;
    if (i + 1 < pieces.size()) {
      own_b = undo_diff_between(doc, after, Frontiers(piece_last_id(pieces[i + 1])), &work);
      b = &own_b;
    }
    if (carried) {
      carried->transform(a, true);
      a.compose(*carried);
    }
    if (i + 1 == pieces.size()) kept = a;
    a.transform(*b, true);
    carried = std::move(a);
  }
  DiffBatch c = std::move(*carried);

  QUOM_TRY(return_to_latest(doc, latest));
  if (!work.inverses.empty()) {
    size_t checkouts = 0;
    QUOM_TRY(movable_list::complete_anchors(doc, work.inverses, combined, containers, elements,
                                            latest, &checkouts));
    g_checkouts.fetch_add(checkouts, std::memory_order_relaxed);
    doc.inner()->detached.store(false, std::memory_order_release);
  }
  movable_list::PlanMap plans = movable_list::prepare(
      doc, c, std::move(work.inverses), std::move(work.snapshots), containers, elements);
  Result<ContainerIdSet, QuomError> pre =
      check_apply_diff_creates_no_unknown_container(doc, c, containers, plans);
  if (pre.ok() && executor_seams().precheck) {
    if (std::optional<QuomError> e = executor_seams().precheck(c)) pre = err(std::move(*e));
  }
  const bool refused = !pre.ok();
  if (refused) {
    DiffBatch f;
    for (const movable_list::Piece& p : pieces)
      f.compose(undo_diff_between(doc, p.deps, Frontiers(piece_last_id(p))));
    QUOM_TRY(return_to_latest(doc, latest));
    forward = std::move(f);
  }
  restart_recording();

  const ContainerRemap containers_before = containers;
  const movable_list::ElementRemap elements_before = elements;
  RevertApplication& app = revert_application();
  std::optional<uint64_t> scope_id;
  Result<void, QuomError> applied =
      app.apply_native(refused, *slot, doc, scope_id, c, plans, containers, elements);
  slot.reset();
  doc.start_auto_commit();
  if (applied.ok())
    applied = app.apply_diff(std::move(c), refused, doc, containers, plans, elements);
  if (scope_id) app.finish(doc, *scope_id, applied.ok());
  if (pending) doc.set_next_commit_options(*pending);
  if (refused) return err(std::move(pre).error());
  if (!applied.ok()) {
    containers = containers_before;
    elements = elements_before;
    return err(std::move(applied).error());
  }
  if (kept && callback) callback(*kept);
  CommitOptions options = CommitOptions().with_origin("undo");
  options.immediate_renew = true;
  return std::make_unique<CommitWhenDrop>(doc, std::move(options));
}

}  // namespace quom::undo
