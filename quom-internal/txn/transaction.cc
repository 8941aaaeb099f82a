#include "quom-internal/txn/transaction.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/panic.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

constexpr std::string_view kOverflowMessage =
    "Counter or Lamport overflow: the op would pass 2147483647";

// Room for `more` elements past those held, at least doubling: reserving exactly what each batch
// needs would move everything held at every batch of a transaction.
template <typename Storage>
void reserve_more(Storage& storage, size_t more) {
  const size_t needed = storage.size() + more;
  if (storage.capacity() < needed) storage.reserve(std::max(needed, 2 * storage.size()));
}

// The atoms an op of this content covers: the inserted values or characters of an insertion,
// the length of a deletion, 1 for anything else (an unknown kind's op its own length).
uint64_t raw_atom_len(const RawOpContent& content) {
  if (const auto* list = std::get_if<RawListOp>(&content.variant)) {
    if (const auto* insert = std::get_if<RawListOp::Insert>(&list->variant)) {
      if (const auto* values = std::get_if<QuomList>(&insert->content)) return values->size();
      return std::get<RawListOp::Insert::Text>(insert->content).unicode_len;
    }
    if (const auto* del = std::get_if<DeleteSpanWithId>(&list->variant)) return del->span.len();
    return 1;
  }
  if (const auto* future = std::get_if<FutureInnerContent>(&content.variant)) {
    return future->unknown.len;
  }
  return 1;
}

// The version vector up to and including `id`, as AppDag::get_vv computes it, with the lookup
// errors of received stored blocks returned instead of stopping.
Result<std::optional<ImVersionVector>, QuomError> try_vv_at(const AppDag& dag, const ID& id) {
  std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
  if (!node) return std::optional<ImVersionVector>();
  ImVersionVector vv = QUOM_TRY(dag.try_ensure_vv_for(*node));
  vv.insert(id.peer, id.counter + 1);
  return std::optional(std::move(vv));
}

PeerID peer_under_state_lock(const QuomDocInner& doc) {
  auto state = doc.state->lock();
  return state->peer->load(std::memory_order_acquire);
}

Counter saturating_counter(int64_t value) {
  return static_cast<Counter>(std::clamp<int64_t>(value, std::numeric_limits<Counter>::min(),
                                                  std::numeric_limits<Counter>::max()));
}

// Adds `hint` to a container's hints, merged into the last one where it can be.
void append_hint(std::vector<EventHint>& hints, EventHint&& hint) {
  if (!hints.empty() && hints.back().can_merge(hint)) {
    hints.back().merge_right(hint);
  } else {
    hints.push_back(std::move(hint));
  }
}

}  // namespace

ThreadMark current_thread_mark() {
  thread_local const char mark = 0;
  return ThreadMark{&mark};
}

Result<Transaction, QuomError> Transaction::new_with_origin(
    const std::shared_ptr<QuomDocInner>& doc, InternalString origin) {
  auto locked = doc->oplog->lock_with(*doc->state);
  Transaction txn(locked.second().arena);
  QUOM_TRY(txn.open(*doc, locked.first(), locked.second(), origin));
  txn.doc = doc;
  return txn;
}

Result<void, QuomError> Transaction::renew() {
  QUOM_CHECK(finished);
  const std::shared_ptr<QuomDocInner> inner = doc.lock();
  QUOM_CHECK(inner != nullptr);
  auto locked = inner->oplog->lock_with(*inner->state);
  return reopen(*inner, locked.first(), locked.second());
}

void Transaction::clear_for_reopen(bool keep_on_commit) {
  // What a new transaction holds empty; cleared lists keep their storage.
  pending_.ops.clear();
  event_hints.clear();
  rollback_scope.reset();
  if (!keep_on_commit) on_commit.reset();
  msg.reset();
  timestamp.reset();
}

Result<void, QuomError> Transaction::reopen(const QuomDocInner& inner, const OpLog& oplog,
                                            DocState& state, bool keep_on_commit) {
  clear_for_reopen(keep_on_commit);
  Result<void, QuomError> opened = open(inner, oplog, state, InternalString(""));
  last_commit_.reset();
  if (!opened.ok()) return opened;
  finished = false;
  return {};
}

Result<void, QuomError> Transaction::open(const QuomDocInner& doc, const OpLog& oplog,
                                          DocState& state, const InternalString& state_origin) {
  if (state.in_transaction) return err(QuomError::DuplicatedTransactionError{});
  enter_txn_mode(state, state_origin);
  auto fail = [&](QuomError e) -> Result<void, QuomError> {
    state.in_transaction = false;
    return err(std::move(e));
  };

  frontiers = state.frontiers;
  peer = state.peer->load(std::memory_order_acquire);
  const AppDag& dag = oplog.dag();
  const int64_t previous_next_counter = next_counter;
  next_counter = dag.vv().get(peer);
  oplog_frontiers = dag.frontiers();

  if (last_commit_ && last_commit_->last.peer == peer && previous_next_counter == next_counter &&
      frontiers.as_single() == last_commit_->last) {
    // The state shows the version this transaction's commit made, and nothing came after it
    // under this peer: the last op's Lamport time and its change's timestamp are known, and the
    // new ops continue this peer's last op.
    latest_timestamp = last_commit_->holder_timestamp;
  } else {
    // One above the Lamport time of each frontier id; in 64 bits, since received history
    // decides them.
    int64_t lamport_after = 0;
    for (const ID& id : frontiers) {
      Result<std::optional<AppDagNode>, QuomError> found = dag.try_get(id);
      if (!found.ok()) return fail(std::move(found).error());
      if (!found.value()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
      const AppDagNodeInner& node = **found.value();
      if (id.counter < node.cnt) QUOM_PANIC("assertion failed: id.counter >= x.cnt");
      lamport_after = std::max(
          lamport_after, int64_t{node.lamport} + (int64_t{id.counter} - int64_t{node.cnt}) + 1);
    }
    next_lamport = lamport_after;

    Result<int64_t, QuomError> latest = oplog.get_greatest_timestamp(frontiers);
    if (!latest.ok()) return fail(std::move(latest).error());
    latest_timestamp = latest.value();

    // Editing an older version under the same peer: the new ops must continue this peer's last
    // op in the history they build on, or two ops would share an id.
    if (next_counter != 0 && doc.config.detached_editing->load(std::memory_order_acquire)) {
      int64_t last = -1;
      for (const ID& id : frontiers) {
        Result<std::optional<ImVersionVector>, QuomError> vv = try_vv_at(dag, id);
        if (!vv.ok()) return fail(std::move(vv).error());
        // Not reached while the Lamport walk above stops on a frontier id the history lacks.
        if (!vv.value()) return fail(QuomError::FrontiersNotFound{id});
        const std::optional<Counter> end = vv.value()->get(peer);
        last = std::max(last, end ? int64_t{*end} - 1 : -1);
      }
      if (next_counter != last + 1) {
        return fail(QuomError::ConcurrentOpsWithSamePeerID{peer, static_cast<Counter>(last),
                                                           static_cast<Counter>(next_counter)});
      }
    }
  }

  start_counter = next_counter;
  start_lamport = next_lamport;
  origin = InternalString("");
  return {};
}

inline Result<void, QuomError> Transaction::check_context(const QuomDoc& handle_doc) const {
  // Same control block, same live document: compared without taking a reference.
  const std::shared_ptr<QuomDocInner>& theirs = handle_doc.inner();
  if (theirs && !doc.owner_before(theirs) && !theirs.owner_before(doc)) return {};
  const std::shared_ptr<QuomDocInner> own = doc.lock();
  if (own == theirs) return {};
  const PeerID found = peer_under_state_lock(*handle_doc.inner());
  const PeerID expected = own ? peer_under_state_lock(*own) : found;
  return err(QuomError::UnmatchedContext{expected, found});
}

Result<void, QuomError> Transaction::apply_local_op(ContainerIdx container, RawOpContent content,
                                                    EventHint hint, const QuomDoc& handle_doc) {
  QUOM_TRY(check_context(handle_doc));
  {
    const QuomDocInner& inner = *handle_doc.inner();
    auto locked = inner.oplog->lock_with(*inner.state);
    QUOM_TRY(apply_locked(container, std::move(content), locked.first(), locked.second()));
  }
  record_hint(container, std::move(hint));
  return {};
}

void Transaction::save_hints_for_rollback(ContainerIdx container,
                                          const std::vector<EventHint>& hints) {
  if (rollback_scope->saved_hints.contains(container)) return;
  rollback_scope->saved_hints.emplace(
      container, RollbackScope::SavedHints{
                     hints.size(), hints.empty() ? std::nullopt : std::optional(hints.back())});
}

inline void Transaction::record_hint(ContainerIdx container, EventHint&& hint) {
  std::vector<EventHint>& hints = event_hints[container];
  if (rollback_scope) save_hints_for_rollback(container, hints);
  append_hint(hints, std::move(hint));
}

template <class TextHint>
inline void Transaction::record_text_hint(ContainerIdx container, TextHint&& hint) {
  std::vector<EventHint>& hints = event_hints[container];
  if (rollback_scope) [[unlikely]]
    save_hints_for_rollback(container, hints);
  // A hint of another kind never merges with a text hint (EventHint::can_merge).
  if (!hints.empty()) {
    auto* last = std::get_if<std::remove_cvref_t<TextHint>>(&hints.back().variant);
    if (last != nullptr && EventHint::continues(*last, hint)) {
      EventHint::extend(*last, hint);
      return;
    }
  }
  hints.emplace_back(std::in_place_type<std::remove_cvref_t<TextHint>>,
                     std::forward<TextHint>(hint));
}

inline void Transaction::record_made_hint(ContainerIdx container, LocalOp& made) {
  record_hint(container, std::move(made.hint));
}

inline void Transaction::record_made_hint(ContainerIdx container, LocalTextOp& made) {
  if (auto* insert = std::get_if<LocalTextOp::Insert>(&made.content)) {
    record_text_hint(container, std::move(insert->hint));
  } else {
    record_text_hint(container, std::get<LocalTextOp::Delete>(made.content).hint);
  }
}

// Both makers' pattern: the handle's document checked, both locks taken, the op made and applied
// under them, its hint recorded after.
template <class Made, class Make, class Apply>
inline Result<void, QuomError> Transaction::make_and_apply(ContainerIdx container,
                                                           const QuomDoc& handle_doc,
                                                           const HeldDocLocks* held, Make&& make,
                                                           Apply&& apply) {
  QUOM_TRY(check_context(handle_doc));
  OpSlot<Made> made;
  const auto make_then_apply = [&](OpLog& oplog, DocState& state) -> Result<void, QuomError> {
    QUOM_TRY(make(state, made));
    if (!made) return {};
    return apply(state, oplog, *made);
  };
  if (held != nullptr) {
    QUOM_TRY(make_then_apply(held->oplog, held->state));
  } else {
    const QuomDocInner& inner = *handle_doc.inner();
    // Both in one atomic step: an edit's locks cost more than most of its work.
    auto locked = inner.oplog->lock_with(*inner.state);
    QUOM_TRY(make_then_apply(locked.first(), locked.second()));
  }
  if (made) record_made_hint(container, *made);
  return {};
}

Result<void, QuomError> Transaction::apply_local_op_with(ContainerIdx container,
                                                         const QuomDoc& handle_doc,
                                                         LocalOpMaker make) {
  return make_and_apply<LocalOp>(
      container, handle_doc, nullptr,
      [&](DocState& state, auto& made) { return make(state, made); },
      [&](DocState& state, OpLog& oplog, LocalOp& made) {
        return apply_locked(container, std::move(made.content), oplog, state);
      });
}

inline Result<void, QuomError> Transaction::apply_local_text_op_under(ContainerIdx container,
                                                                      const QuomDoc& handle_doc,
                                                                      const HeldDocLocks* held,
                                                                      LocalTextOpMaker make) {
  RichtextContainerState* text = nullptr;
  return make_and_apply<LocalTextOp>(
      container, handle_doc, held,
      [&](DocState& state, auto& made) {
        text = &state.text_state(container);
        return make(*text, made);
      },
      [&](DocState& state, OpLog& oplog, const LocalTextOp& made) {
        return apply_text_locked(container, made, *text, oplog, state);
      });
}

Result<void, QuomError> Transaction::apply_local_text_op_with(ContainerIdx container,
                                                              const QuomDoc& handle_doc,
                                                              LocalTextOpMaker make) {
  return apply_local_text_op_under(container, handle_doc, nullptr, make);
}

Result<void, QuomError> Transaction::apply_local_text_op_with(ContainerIdx container,
                                                              const QuomDoc& handle_doc,
                                                              const HeldDocLocks& held,
                                                              LocalTextOpMaker make) {
  return apply_local_text_op_under(container, handle_doc, &held, make);
}

Result<bool, QuomError> Transaction::apply_local_text_batch(ContainerIdx container,
                                                            const QuomDoc& handle_doc,
                                                            uint64_t max_ops,
                                                            TextBatchPlanner plan) {
  QUOM_TRY(check_context(handle_doc));
  const QuomDocInner& inner = *handle_doc.inner();
  auto locked = inner.oplog->lock_with(*inner.state);
  OpLog* const oplog = &locked.first();
  DocState* const state = &locked.second();
  if (!local_op_plainly_allowed(container, max_ops, *state)) return false;
  const IdFull first{peer, static_cast<Lamport>(next_lamport), static_cast<Counter>(next_counter)};
  // The container's hints, found once for the batch (no rollback scope saves them here).
  std::vector<EventHint>* hints = nullptr;
  const auto record = [&](InnerListOp&& content, EventHint&& hint) {
    if (hints == nullptr) {
      state->note_changed_in_txn(container);
      state->forget_alive_in_txn();
      hints = &event_hints[container];
      // A load's marks are tens of thousands of ops: grown one by one, the list would move them
      // all several times over.
      reserve_more(*hints, max_ops);
      reserve_more(pending_.ops, max_ops);
    }
    const Counter counter = static_cast<Counter>(next_counter);
    record_local_op(Op{counter, container, std::move(content)}, 1, *oplog, *state);
    append_hint(*hints, std::move(hint));
  };
  return plan(state->text_state(container), first, record);
}

Result<void, QuomError> Transaction::apply_local_map_sets(ContainerIdx container,
                                                          const QuomDoc& handle_doc,
                                                          std::vector<MapSet> sets) {
  if (sets.empty()) return {};
  QUOM_TRY(check_context(handle_doc));
  {
    const QuomDocInner& inner = *handle_doc.inner();
    auto locked = inner.oplog->lock_with(*inner.state);
    OpLog* const oplog = &locked.first();
    DocState* const state = &locked.second();
    QUOM_TRY(check_local_op(container, sets.size(), *state));
    state->apply_local_map_sets(container, sets, static_cast<Lamport>(next_lamport), peer);
    reserve_more(pending_.ops, sets.size());
    // The ops are consecutive, each depending on the one before: the version and frontiers take
    // them as one run, as they would take them one by one.
    const Counter first = static_cast<Counter>(next_counter);
    count_local_op(first, sets.size(), pending_.ops.empty(), *oplog, *state);
    // Map sets never merge: each op is built where it stays, its content made there from the set.
    for (size_t i = 0; i < sets.size(); ++i) {
      pending_.ops.emplace_unmerged(first + static_cast<Counter>(i), container, std::move(sets[i]));
    }
  }
  record_hint(container, EventHint::MapRun{sets.size()});
  return {};
}

Result<void, QuomError> Transaction::check_local_op(ContainerIdx container, uint64_t len,
                                                    DocState& state) {
  // Refused before anything changes: a larger Lamport time would not survive the state
  // encodings, and the version vector holds the counter after the op, which must be a Counter
  // (at its limit the vector would not count the op, and the next op would take its id).
  if (i128{next_counter} + i128{len} > kMaxLocalOpStamp ||
      i128{next_lamport} + i128{len} - 1 > kMaxLocalOpStamp) {
    return err(QuomError::TransactionError{std::string(kOverflowMessage)});
  }
  if (rollback_scope && current_thread_mark() != rollback_scope->owner_thread) {
    rollback_scope->foreign_thread_used = true;
  }
  if (state.is_deleted(container)) {
    std::optional<ContainerID> id = arena.idx_to_id(container);
    QUOM_CHECK(id.has_value());
    return err(QuomError::ContainerDeleted(*id));
  }
  return {};
}

inline void Transaction::record_local_op(Op&& op, uint64_t len, OpLog& oplog, DocState& state) {
  count_local_op(op.counter, len, pending_.ops.empty(), oplog, state);
  pending_.ops.push(std::move(op));
}

inline void Transaction::count_local_op(Counter counter, uint64_t len, bool first, OpLog& oplog,
                                        DocState& state) {
  // The first op depends on the transaction's frontiers, read in place; each later one on the op
  // before it.
  const Frontiers previous_op(ID{peer, counter - 1});
  const Frontiers& deps = first ? frontiers : previous_op;
  oplog.dag().update_version_on_new_local_op(deps, ID{peer, counter},
                                             static_cast<Lamport>(next_lamport), len);
  // Written only under the op log's lock, so a plain store suffices: readers elsewhere see it
  // with one atomic load, and typing pays no locked add per op.
  std::atomic<int64_t>& visible = *oplog.visible_op_count();
  visible.store(visible.load(std::memory_order_relaxed) + static_cast<int64_t>(len),
                std::memory_order_release);
  next_counter += static_cast<int64_t>(len);
  next_lamport += static_cast<int64_t>(len);
  state.frontiers = Frontiers(ID{peer, saturating_counter(next_counter - 1)});
}

inline bool Transaction::local_op_plainly_allowed(ContainerIdx container, uint64_t len,
                                                  const DocState& state) const {
  // In 64 bits: with len within the limit the sums cannot wrap (the counter and Lamport time stay
  // far below 2^62), and the full check in 128 bits decides every other case.
  return len <= static_cast<uint64_t>(kMaxLocalOpStamp) &&
         next_counter + static_cast<int64_t>(len) <= kMaxLocalOpStamp &&
         next_lamport + static_cast<int64_t>(len) - 1 <= kMaxLocalOpStamp && !rollback_scope &&
         state.is_known_plain_root(container);
}

Result<void, QuomError> Transaction::apply_locked(ContainerIdx container, RawOpContent&& content,
                                                  OpLog& oplog, DocState& state) {
  const uint64_t len = raw_atom_len(content);
  QUOM_TRY(check_local_op(container, len, state));
  const Counter counter = static_cast<Counter>(next_counter);
  const Lamport lamport = static_cast<Lamport>(next_lamport);
  RawOp raw{ID{peer, counter}, lamport, container, std::move(content)};
  Op op = inner_convert_op(arena, raw.content, counter, container);
  QUOM_TRY(state.apply_local_op(raw, op));
  record_local_op(std::move(op), len, oplog, state);
  return {};
}

inline Result<void, QuomError> Transaction::apply_text_locked(ContainerIdx container,
                                                              const LocalTextOp& made,
                                                              RichtextContainerState& text,
                                                              OpLog& oplog, DocState& state) {
  const auto* insert = std::get_if<LocalTextOp::Insert>(&made.content);
  const DeleteSpanWithId* del =
      insert != nullptr ? nullptr : &std::get<LocalTextOp::Delete>(made.content).op;
  const uint64_t len = insert != nullptr ? insert->counts.chars : del->span.len();
  if (!local_op_plainly_allowed(container, len, state)) {
    QUOM_TRY(check_local_op(container, len, state));
  }
  const Counter counter = static_cast<Counter>(next_counter);
  const IdFull id{peer, static_cast<Lamport>(next_lamport), counter};
  if (pending_.ops.empty()) {
    // The transaction's first op, as every keystroke's with a commit per keystroke, is built
    // where the transaction keeps it, and dropped again when the state refuses it.
    Op& op = insert != nullptr
                 ? pending_.ops.emplace_into_empty(
                       counter, container,
                       InnerListOp::InsertText{
                           arena.alloc_str_under_doc_locks(insert->text, insert->counts).slice,
                           static_cast<uint32_t>(insert->counts.chars), insert->pos})
                 : pending_.ops.emplace_into_empty(counter, container, *del);
    if (Result<void, QuomError> applied = state.apply_local_text_op(container, text, id, op);
        !applied.ok()) {
      pending_.ops.pop_back();
      return applied;
    }
    count_local_op(counter, len, /*first=*/true, oplog, state);
    return {};
  }
  Op op = insert != nullptr
              ? Op{counter, container,
                   InnerListOp::InsertText{
                       arena.alloc_str_under_doc_locks(insert->text, insert->counts).slice,
                       static_cast<uint32_t>(insert->counts.chars), insert->pos}}
              : Op{counter, container, *del};
  QUOM_TRY(state.apply_local_text_op(container, text, id, op));
  record_local_op(std::move(op), len, oplog, state);
  return {};
}

void Transaction::set_options(const CommitOptions& options) {
  origin = options.origin.value_or(InternalString(""));
  msg = options.commit_msg;
  timestamp = options.timestamp;
}

}  // namespace quom
