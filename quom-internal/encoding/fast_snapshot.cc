// Writers and loader of the fast snapshot body (fast_snapshot.h).
#include "quom-internal/encoding/fast_snapshot.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-internal/encoding/shallow_snapshot.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/loaded_state_check.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace fast_snapshot {
namespace {

constexpr size_t kLengthSize = 4;

QuomError decode_error(std::string_view text) {
  return QuomError::DecodeError{std::string(text)};
}

QuomEncodeError encode_error(const QuomError& e) {
  return QuomEncodeError::from(e);
}

void append_section(BytesView bytes, Bytes& out) {
  const auto len = static_cast<uint32_t>(bytes.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(len >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The state section: the container store written back and exported whole.
Result<kv::SharedBytes, QuomEncodeError> export_state(DocState& state) {
  if (Result<void, QuomError> flushed = state.store.inner().flush(); !flushed.ok()) {
    return err(encode_error(flushed.error()));
  }
  return state.store.inner().kv().export_all();
}

// Checks the document back to `shown` where it moved, gives the flag its entry value and drops
// the checkouts' events: the way out of an export that failed half-way.
void return_to(const QuomDoc& doc, const Frontiers& shown, bool detached) {
  bool elsewhere = false;
  {
    auto state = doc.inner()->state->lock();
    elsewhere = state->frontiers != shown;
  }
  // Best effort: the error that ended the export is the one reported.
  if (elsewhere) (void)doc._checkout_without_emitting(shown, false);
  doc.inner()->detached.store(detached, std::memory_order_release);
  (void)doc.drop_pending_events();
}

// The tree op of a stored id, as the state loader checks tree nodes against it.
TreeMoveLookup tree_moves_of(const OpLog& oplog) {
  return [&oplog](const ID& id) -> std::optional<StoredTreeMove> {
    std::optional<BlockChangeRef> change = oplog.change_store().get_change(id);
    if (!change) return std::nullopt;
    std::optional<BlockOpRef> op = change->get_op_with_counter(id.counter);
    if (!op) return std::nullopt;
    StoredTreeMove out;
    const TreeOp* tree = op->op().content.as_tree();
    if (tree == nullptr || op->op().counter != id.counter) return out;
    out.container = oplog.arena().idx_to_id(op->op().container);
    out.target = tree->target();
    out.parent = std::visit(
        Overloaded{[](const TreeOp::Delete&) { return TreeParentId(TreeParentId::Deleted{}); },
                   [](const auto& placed) { return tree_parent_of_op(placed.parent); }},
        tree->variant);
    return out;
  };
}

// Installs the shallow-root section (with the state section over it, when present) as the
// document's store and the shallow-root store; returns the version the state then shows.
Result<Frontiers, QuomError> load_shallow_root(const Snapshot& s, OpLog& oplog, DocState& state) {
  // A shallow-root state beside a complete history would be taken for the state before trimmed
  // history that does not exist.
  if (!oplog.dag().is_shallow()) {
    return err(decode_error("decode_snapshot: shallow root state without a shallow history"));
  }
  const Frontiers start = oplog.dag().shallow_root_frontiers();
  InnerStore root(state.arena, state.config);
  const VersionVector& covered = oplog.dag().vv();
  const TreeMoveLookup moves = tree_moves_of(oplog);
  const std::optional<Frontiers> stored =
      QUOM_TRY(root.decode(s.shallow_root_state_bytes, &covered, &moves));
  if (!s.state_bytes && !stored) {
    return err(decode_error("decode_snapshot: shallow root frontiers are missing"));
  }
  kv::SharedBytes root_bytes = s.shallow_root_state_bytes;
  if (stored != start) {
    QUOM_TRY(root.kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes(start.encode())));
    root_bytes = root.kv().export_all();
    root.kv().remove(as_bytes(kFrontiersKey));
  }
  if (s.state_bytes && !s.own_state) {
    // The shallow-root entries were checked by their decode; the state's are checked alone.
    KvWrapper later = KvWrapper::new_mem();
    if (Result<void, std::string> in = later.import(*s.state_bytes); !in.ok()) {
      return err(decode_error(in.error()));
    }
    QUOM_TRY(check_stored_entries(later, state.arena, state.config, &covered, &moves));
  }

  ContainerStore& store = state.store;
  QUOM_CHECK(store.shallow_store() == nullptr && store.inner().kv().is_empty());
  auto gc = std::make_shared<GcStore>(start, root_bytes, std::move(root), state.peer);
  store.set_shallow_store(gc);
  KvWrapper& kv = store.inner().kv();
  if (Result<void, std::string> in = kv.import(s.shallow_root_state_bytes); !in.ok()) {
    return err(decode_error(in.error()));
  }
  if (s.state_bytes) {
    if (Result<void, std::string> in = kv.import(*s.state_bytes); !in.ok()) {
      return err(decode_error(in.error()));
    }
  }
  kv.remove(as_bytes(kFrontiersKey));
  const SharedArena& arena = state.arena;
  for (kv::KvEntry& e : kv.scan_all_entries()) {
    const ContainerID id = QUOM_TRY(ContainerID::try_from_bytes(e.key));
    // Such a document could not be written again (its shallow writer refuses unknown kinds),
    // and a fork, which cannot fail, would have to.
    if (id.container_type().kind == ContainerType::Kind::Unknown) {
      return err(
          decode_error("Cannot import a shallow snapshot holding a container of unknown type"));
    }
    ContainerWrapper w = QUOM_TRY(ContainerWrapper::try_new_from_bytes(std::move(e.value)));
    const ContainerIdx idx = QUOM_TRY(arena.try_register_container(id));
    if (w.parent()) {
      const ContainerIdx parent = QUOM_TRY(arena.try_register_container(*w.parent()));
      arena.set_parent(idx, parent);
    }
    store.inner().insert_entry(idx, std::move(w));
  }
  store.inner().set_load_level(LoadLevel::kAll);
  oplog.history_cache().lock()->set_shallow_root_state(GcStore::shallow_root_store(gc));
  return s.state_bytes ? oplog.dag().frontiers() : start;
}

// Steps of the load that run under both locks. True when the state must then be computed by a
// checkout to the latest version (no state section).
Result<bool, QuomError> load_locked(const Snapshot& s, OpLog& oplog, DocState& state,
                                    const InternalString& origin) {
  QUOM_TRY(oplog.decode_change_store(s.oplog_bytes.view()));
  // Every block in memory with its header read, so that a header that does not decode, or a
  // Lamport range past 2^31 - 1, refuses the snapshot now instead of failing a later read. Block
  // bodies stay unparsed: history reads report a body that does not parse.
  QUOM_TRY(oplog.change_store().load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(),
                                                     /*strict=*/true));
  Frontiers version;
  if (!s.shallow_root_state_bytes.empty()) {
    version = QUOM_TRY(load_shallow_root(s, oplog, state));
  } else if (s.state_bytes) {
    const TreeMoveLookup moves = tree_moves_of(oplog);
    (void)QUOM_TRY(state.store.inner().decode(*s.state_bytes, &oplog.dag().vv(), &moves,
                                              /*check=*/!s.own_state));
    version = oplog.dag().frontiers();
  }
  // Without any state the version stays empty, so that the checkout to the latest version
  // computes every container from the history. States from outside are checked against it when
  // a diff first moves them; a fork's are this process's own.
  if (!s.own_state) note_loaded_states_unchecked(state);
  state.pre_txn(InternalString(), EventTriggerKind::kImport);
  if (state.recorder.recording) {
    state.store.inner().load_all();
    std::vector<InternalContainerDiff> diffs = state.store.states_to_diffs(state.doc);
    state.record_diff(
        InternalDocDiff{origin, EventTriggerKind::kImport, std::move(diffs), version});
  }
  state.frontiers = std::move(version);
  return !s.state_bytes.has_value();
}

}  // namespace

Result<Snapshot, QuomEncodeError> encode_snapshot_inner_with(const QuomDoc& doc, bool keep_all) {
  QuomDocInner& inner = *doc.inner();
  Frontiers shown;
  {
    auto state = inner.state->lock();
    shown = state->frontiers;
  }
  const bool detached = inner.detached.load(std::memory_order_acquire);
  Snapshot out;
  Frontiers latest;
  std::optional<Frontiers> shallow_start;
  {
    auto oplog = inner.oplog->lock();
    auto state = inner.state->lock();
    if (state->store.shallow_store() != nullptr) {
      shallow_start = oplog->dag().shallow_root_frontiers();
    } else {
      out.oplog_bytes = kv::SharedBytes(
          oplog->change_store().encode_all(oplog->dag().vv(), oplog->dag().frontiers()));
      if (!detached) {
        out.state_bytes = QUOM_TRY(export_state(*state));
        return out;
      }
      latest = oplog->dag().frontiers();
    }
  }
  // A shallow history is written from its own root by the shallow writer.
  if (shallow_start) {
    shallow_snapshot::ShallowExport e =
        QUOM_TRY(shallow_snapshot::export_shallow_snapshot_inner(doc, *shallow_start, keep_all));
    return std::move(e.snapshot);
  }
  // A detached document writes its latest state, not the one it shows.
  if (Result<void, QuomError> to = doc._checkout_without_emitting(latest, false); !to.ok()) {
    return_to(doc, shown, detached);
    return err(encode_error(to.error()));
  }
  Result<kv::SharedBytes, QuomEncodeError> state_bytes = [&] {
    auto state = inner.state->lock();
    return export_state(*state);
  }();
  Result<void, QuomError> back = doc._checkout_without_emitting(shown, false);
  inner.detached.store(detached, std::memory_order_release);
  (void)doc.drop_pending_events();
  if (!state_bytes.ok()) return err(std::move(state_bytes).error());
  if (!back.ok()) return err(encode_error(back.error()));
  out.state_bytes = std::move(state_bytes).value();
  return out;
}

void _encode_snapshot(const Snapshot& snapshot, Bytes& out) {
  append_section(snapshot.oplog_bytes, out);
  if (snapshot.state_bytes) {
    append_section(*snapshot.state_bytes, out);
  } else {
    const uint8_t none[] = {kNoStateMarker};
    append_section(none, out);
  }
  append_section(snapshot.shallow_root_state_bytes, out);
}

Result<Snapshot, QuomError> parse_snapshot_body(BytesView body) {
  // Assigned, not built from the range: g++ 12 takes the latter, inlined here, for a free of a
  // pointer that is not from the heap (-Wfree-nonheap-object).
  Bytes owned;
  owned.assign(body.begin(), body.end());
  const kv::SharedBytes copy(std::move(owned));
  size_t pos = 0;
  auto section = [&](std::string_view invalid_length) -> Result<kv::SharedBytes, QuomError> {
    if (copy.size() - pos < kLengthSize) {
      return err(decode_error("decode_snapshot: unexpected end of snapshot bytes"));
    }
    uint32_t len = 0;
    for (size_t i = 0; i < kLengthSize; ++i) len |= uint32_t{copy[pos + i]} << (8 * i);
    pos += kLengthSize;
    if (copy.size() - pos < len) return err(decode_error(invalid_length));
    kv::SharedBytes bytes = copy.slice(pos, pos + len);
    pos += len;
    return bytes;
  };
  Snapshot s;
  s.oplog_bytes = QUOM_TRY(section("decode_snapshot: invalid oplog bytes length"));
  kv::SharedBytes state = QUOM_TRY(section("decode_snapshot: invalid state bytes length"));
  s.shallow_root_state_bytes =
      QUOM_TRY(section("decode_snapshot: invalid shallow root bytes length"));
  if (pos != copy.size())
    return err(decode_error("decode_snapshot: trailing bytes after snapshot"));
  if (state.size() != 1 || state[0] != kNoStateMarker) s.state_bytes = std::move(state);
  return s;
}

Result<void, QuomError> decode_snapshot_inner(const Snapshot& snapshot, const QuomDoc& doc,
                                              const InternalString& origin) {
  QuomDocInner& inner = *doc.inner();
  std::optional<ArenaCheckpoint> checkpoint;
  bool to_latest = false;
  {
    auto oplog = inner.oplog->lock();
    if (!oplog->dag().vv().empty() || !oplog->pending_changes().empty()) {
      return err(decode_error("decode_snapshot: cannot import snapshot into a non-empty doc"));
    }
    auto state = inner.state->lock();
    if (state->in_transaction) return err(decode_error("State is in txn"));
    if (!state->can_import_snapshot()) {
      return err(decode_error("State is not empty, cannot import snapshot directly"));
    }
    if (!state->frontiers.empty()) {
      return err(decode_error("decode_snapshot: app state frontiers must be empty before import"));
    }
    if (!oplog->dag().frontiers().empty()) {
      return err(decode_error("decode_snapshot: oplog frontiers must be empty before import"));
    }
    checkpoint = inner.arena.checkpoint_for_rollback();
    Result<bool, QuomError> loaded = load_locked(snapshot, *oplog, *state, origin);
    if (!loaded.ok()) {
      state->reset_to_empty_for_failed_snapshot_import();
      oplog->reset_to_empty_for_failed_snapshot_import(*checkpoint, *state);
      return err(std::move(loaded).error());
    }
    to_latest = *loaded;
    // A transaction opened on the loaded document reads the changes where its state will stand,
    // whose blocks parse lazily: one that does not parse refuses the snapshot now, leaving the
    // document empty, rather than a document on which no edit can start.
    const Frontiers editing_at = to_latest ? oplog->dag().frontiers() : state->frontiers;
    if (Result<int64_t, QuomError> readable = oplog->get_greatest_timestamp(editing_at);
        !readable.ok()) {
      state->reset_to_empty_for_failed_snapshot_import();
      oplog->reset_to_empty_for_failed_snapshot_import(*checkpoint, *state);
      return err(std::move(readable).error());
    }
  }
  if (!to_latest) return {};
  inner.detached.store(true, std::memory_order_release);
  Result<void, QuomError> checked = doc._checkout_to_latest_without_commit_with_event(origin);
  if (checked.ok()) return {};
  inner.detached.store(false, std::memory_order_release);
  auto oplog = inner.oplog->lock();
  auto state = inner.state->lock();
  state->reset_to_empty_for_failed_snapshot_import();
  oplog->reset_to_empty_for_failed_snapshot_import(*checkpoint, *state);
  return checked;
}

}  // namespace fast_snapshot

Result<Bytes, QuomEncodeError> export_fast_snapshot(const QuomDoc& doc) {
  const fast_snapshot::Snapshot s = QUOM_TRY(fast_snapshot::encode_snapshot_inner_with(doc, false));
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  const uint64_t state_len = s.state_bytes ? s.state_bytes->size() : 1;
  if (s.oplog_bytes.size() >= kLimit || state_len >= kLimit ||
      s.shallow_root_state_bytes.size() >= kLimit) {
    return err(QuomEncodeError::internal("snapshot length overflow"));
  }
  const size_t capacity = kBlobHeaderSize + 3 * fast_snapshot::kLengthSize + s.oplog_bytes.size() +
                          state_len + s.shallow_root_state_bytes.size();
  return encode_with_capacity(BlobMode::kFastSnapshot, capacity,
                              [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                fast_snapshot::_encode_snapshot(s, out);
                                return {};
                              });
}

namespace {

// The history up to `vv`, from the shallow start, re-blocked in a temporary store and written
// with `vv` and `version` as its version.
Result<kv::SharedBytes, QuomEncodeError> history_up_to(const OpLog& oplog, const VersionVector& vv,
                                                       const Frontiers& version) {
  ChangeStore store = ChangeStore::new_mem(oplog.arena(), oplog.change_store().merge_interval());
  const ImVersionVector& start = oplog.dag().shallow_root_vv();
  for (const auto& [peer, end] : vv) {
    const Counter from = start.get(peer).value_or(0);
    if (from >= end) continue;
    Result<std::vector<BlockChangeRange>, QuomError> ranges =
        oplog.change_store().iter_blocks_inner(IdSpan{peer, CounterSpan{from, end}},
                                               /*strict=*/true);
    if (!ranges.ok()) return err(QuomEncodeError::from(ranges.error()));
    for (const BlockChangeRef& ref : ChangeStore::iter_changes(*ranges)) {
      const Change& change = *ref;
      const auto len = static_cast<int64_t>(change.atom_len());
      const int64_t lo = std::clamp<int64_t>(int64_t{from} - change.id.counter, 0, len);
      const int64_t hi = std::clamp<int64_t>(int64_t{end} - change.id.counter, 0, len);
      if (lo >= hi) continue;
      if (lo == 0 && hi == len) {
        store.insert_change_inner(change, /*split=*/false, /*merge=*/false);
      } else {
        store.insert_change_inner(change.slice(static_cast<size_t>(lo), static_cast<size_t>(hi)),
                                  /*split=*/false, /*merge=*/false);
      }
    }
  }
  return kv::SharedBytes(store.encode_all(vv, version));
}

// The body at the version the document now shows, under both locks.
Result<void, QuomEncodeError> write_at_version(const OpLog& oplog, DocState& state,
                                               const Frontiers& version, Bytes& out) {
  if (state.store.shallow_store() != nullptr) {
    return err(QuomEncodeError::from(QuomError::NotImplemented{"fork_at on shallow docs"}));
  }
  if (state.in_transaction) {
    return err(QuomEncodeError::internal(
        "encode_snapshot_at: state is unexpectedly still in a transaction"));
  }
  Result<std::optional<VersionVector>, QuomError> vv = oplog.dag().try_frontiers_to_vv(version);
  if (!vv.ok()) return err(QuomEncodeError::from(vv.error()));
  if (!vv->has_value()) {
    return err(QuomEncodeError::FrontiersNotFound{"frontiers: " + version.debug_string() +
                                                  " when export in SnapshotAt mode"});
  }
  fast_snapshot::Snapshot s;
  // The state's own frontiers: the version as the checkout shrank it, so that the loaded history
  // names its heads only.
  s.oplog_bytes = QUOM_TRY(history_up_to(oplog, **vv, state.frontiers));
  if (oplog.dag().is_shallow()) {
    const std::shared_ptr<GcStore>& root = state.store.shallow_store();
    if (root == nullptr) {
      return err(QuomEncodeError::internal(
          "encode_snapshot_at: shallow oplog is missing shallow root frontiers"));
    }
    if (root->shallow_frontiers() != oplog.dag().shallow_root_frontiers()) {
      return err(
          QuomEncodeError::internal("encode_snapshot_at: shallow root frontiers are inconsistent"));
    }
  }
  KvWrapper states = QUOM_TRY(shallow_snapshot::prepare_snapshot_container_state(state, **vv));
  s.state_bytes = states.export_all();
  fast_snapshot::_encode_snapshot(s, out);
  return {};
}

}  // namespace

Result<void, QuomEncodeError> export_snapshot_at(const QuomDoc& doc, const Frontiers& version,
                                                 Bytes& out) {
  QuomDocInner& inner = *doc.inner();
  const bool detached = inner.detached.load(std::memory_order_acquire);
  Frontiers shown;
  {
    auto state = inner.state->lock();
    shown = state->frontiers;
  }
  if (Result<void, QuomError> to =
          doc._checkout_without_emitting(version, /*to_shrink_frontiers=*/true);
      !to.ok()) {
    // A checkout that failed after setting the flag would leave a document that showed the
    // latest version read-only.
    inner.detached.store(detached, std::memory_order_release);
    return err(QuomEncodeError::from(to.error()));
  }
  Result<void, QuomEncodeError> written = [&] {
    auto oplog = inner.oplog->lock();
    auto state = inner.state->lock();
    return write_at_version(*oplog, *state, version, out);
  }();
  Result<void, QuomError> back =
      doc._checkout_without_emitting(shown, /*to_shrink_frontiers=*/false);
  inner.detached.store(detached, std::memory_order_release);
  (void)doc.drop_pending_events();
  if (!written.ok()) return written;
  if (!back.ok()) return err(QuomEncodeError::from(back.error()));
  return {};
}

Result<ImportStatus, QuomError> decode_snapshot(const QuomDoc& doc, BlobMode mode, BytesView body,
                                                const InternalString& origin) {
  if (mode == BlobMode::kDeprecatedSnapshot) return err(QuomError::ImportUnsupportedEncodingMode{});
  const fast_snapshot::Snapshot s = QUOM_TRY(fast_snapshot::parse_snapshot_body(body));
  QUOM_TRY(fast_snapshot::decode_snapshot_inner(s, doc, origin));
  ImportStatus status;
  auto oplog = doc.inner()->oplog->lock();
  for (const auto& [peer, counter] : oplog->dag().vv()) {
    if (counter > 0) status.applied.insert(peer, 0, counter);
  }
  return status;
}

}  // namespace quom
