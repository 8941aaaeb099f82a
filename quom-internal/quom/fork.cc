// QuomDoc::fork: a new, independent document with this one's history, state and settings.
//
// An attached document with a complete history hands its fork what it holds in memory instead of
// a snapshot: the change store's blocks (shared, in their immutable byte form) and a copy of its
// key-value store, the container store's key-value store copied the same way, and its long text
// states copied. Every shared piece is immutable or copy-on-write, so neither document sees the
// other's later edits. Any other document goes through its own snapshot.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

// In entity units. A short text goes through the store as every other state does: writing it costs
// little, and the fork decodes it only if it reads it, which most short texts (a deck's elements)
// never are. A long one is copied: encoding it and reading it back costs far more.
constexpr size_t kForkCopiesTextsFrom = 4096;

// A text state the document held decoded, copied for its fork; its stored entry may be older
// than the copy (`flushed` false) or missing.
struct ResidentText {
  ContainerID id;
  std::optional<ContainerID> parent;
  uint64_t depth = 0;
  bool flushed = false;
  // Under the source document's index; the load takes it over.
  RichtextContainerState state;
};

// What the fork of an attached document with a complete history takes over.
struct LiveCopy {
  VersionVector vv;
  Frontiers frontiers;
  std::unique_ptr<kv::KvStore> history_store;
  // Every in-memory block in byte form, which names no container index and so reads the same in
  // any document.
  std::map<ID, SharedBlock> blocks;
  std::optional<KvWrapper> states;
  std::vector<ResidentText> texts;
};

// The block as bytes: the block itself when it holds only bytes, else a copy of it that does (the
// parsed changes stay with this document, whose arena they index).
SharedBlock bytes_form(const SharedBlock& block, const SharedArena& arena) {
  if (block->content.is_bytes_only()) return block;
  SharedBlock copy = block;
  (void)ChangesBlock::to_bytes(copy, arena);
  copy.make_mut().parsed_extent = ArenaExtent{};
  return copy;
}

// The copy of an attached document with a complete history; none for a shallow or empty one.
// Pending blocks and changed states are written first, as a snapshot would write them, except
// long texts. Errors: the state store's flush refusal. REQUIRES: as encode_snapshot_inner_with.
Result<std::optional<LiveCopy>, QuomEncodeError> copy_live(const QuomDoc& doc) {
  QuomDocInner& inner = *doc.inner();
  auto oplog = inner.oplog->lock();
  auto state = inner.state->lock();
  // A fork of an empty history may still take a snapshot, which the store layers under the
  // version entries a copy would carry: such a fork is made empty, as its snapshot leaves it.
  if (state->store.shallow_store() != nullptr || oplog->dag().vv().empty()) {
    return std::optional<LiveCopy>();
  }
  LiveCopy out;
  out.vv = oplog->dag().vv();
  out.frontiers = oplog->dag().frontiers();
  const ChangeStore& history = oplog->change_store();
  history.flush_and_compact(out.vv, out.frontiers);
  {
    auto store = history.external_kv().lock();
    auto held = history.inner().lock();
    out.history_store = (*store)->clone_store();
    for (const auto& [id, block] : held->blocks) {
      out.blocks.emplace_hint(out.blocks.end(), id, bytes_form(block, history.arena()));
    }
  }

  InnerStore& store = state->store.inner();
  if (Result<void, QuomError> flushed = store.flush(kForkCopiesTextsFrom); !flushed.ok()) {
    return err(QuomEncodeError::from(flushed.error()));
  }
  out.states = store.kv().clone();
  store.iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper& w) {
    const State* live = w.state();
    const RichtextContainerState* text =
        live == nullptr ? nullptr : live->as<RichtextContainerState>();
    // Exactly the texts the flush kept back, and the long ones it had written before.
    if (text == nullptr || text->len_entity() < kForkCopiesTextsFrom) return;
    out.texts.push_back(ResidentText{registered_id(state->arena, idx), w.parent(), w.depth(),
                                     w.flushed(), text->copy_for(idx, text->style_config())});
  });
  return std::optional<LiveCopy>(std::move(out));
}

// Loads `copy` into the new, empty document `forked`. Errors: the causal graph refusing the
// version, a change at the loaded version that cannot be read (a transaction could not start on
// it). On error the caller drops `forked`. REQUIRES: the caller holds forked's transaction slot.
Result<void, QuomError> load_live(LiveCopy copy, const QuomDoc& forked) {
  QuomDocInner& inner = *forked.inner();
  auto oplog = inner.oplog->lock();
  auto state = inner.state->lock();
  const ChangeStore& history = oplog->change_store();
  {
    auto store = history.external_kv().lock();
    auto held = history.inner().lock();
    *store = std::move(copy.history_store);
    held->blocks = std::move(copy.blocks);
    held->last_joined.reset();
    held->may_have_unparsed_bodies = true;
  }
  *history.external_vv().lock() = copy.vv;
  QUOM_TRY(oplog->dag().set_snapshot_version(copy.vv, copy.frontiers, std::nullopt));
  oplog->refresh_visible_op_count();

  state->store.inner().take_live_copy(std::move(*copy.states));
  const SharedArena& arena = state->arena;
  for (ResidentText& text : copy.texts) {
    const ContainerIdx idx = arena.register_container(text.id);
    // A text created since the last flush is stored nowhere: without the link, finding its parent
    // would parse the history block that created it.
    if (text.parent) arena.set_parent(idx, arena.register_container(*text.parent));
    State live(std::make_unique<RichtextContainerState>(
        std::move(text.state).copy_for(idx, state->config.text_style_config)));
    state->store.inner().insert_entry(
        idx, ContainerWrapper::from_state(std::move(live), std::move(text.parent), text.depth,
                                          text.flushed));
  }
  state->pre_txn(InternalString(), EventTriggerKind::kImport);
  state->frontiers = copy.frontiers;
  // A transaction on the fork reads the changes where its state stands.
  (void)QUOM_TRY(oplog->get_greatest_timestamp(state->frontiers));
  return {};
}

}  // namespace

Result<QuomDoc, QuomError> QuomDoc::fork() const {
  if (is_detached()) {
    // The version this document shows, not its latest: the fork ends there and is attached.
    const Frontiers shown = inner_->state->lock()->frontiers;
    Result<Bytes, QuomEncodeError> blob =
        export_inner(ExportMode::SnapshotAt{shown}, /*validate=*/false);
    if (!blob.ok()) return err(QuomError::from(blob.error()));
    QuomDoc forked;
    forked.set_config(config());
    if (auto_commit()) forked.start_auto_commit();
    (void)QUOM_TRY(forked.import_with_history_mode(*blob, InternalString(), false));
    return forked;
  }

  using Snapshot = fast_snapshot::Snapshot;
  std::optional<LiveCopy> live;
  std::optional<Snapshot> snapshot;
  {
    // The pending edits go into the history first; no edit runs until the copy is taken.
    auto [pending, slot] = commit_internal(CommitOptions{}, /*return_pending_options=*/true);
    Result<void, QuomEncodeError> taken = [&]() -> Result<void, QuomEncodeError> {
      live = QUOM_TRY(copy_live(*this));
      if (!live) {
        // A shallow history is written by its own writer, keeping the root's unreachable
        // containers; an empty one costs nothing to write.
        snapshot = QUOM_TRY(fast_snapshot::encode_snapshot_inner_with(*this, /*keep_all=*/true));
        snapshot->own_state = true;
      }
      return {};
    }();
    slot.reset();
    renew_txn_if_auto_commit(std::move(pending));
    // A state the store would refuse (a value that is not valid UTF-8, a state a damaged history
    // led astray) is not carried over.
    if (!taken.ok()) return err(QuomError::from(taken.error()));
  }

  QuomDoc forked;
  {
    auto [pending, slot] = forked.commit_internal(CommitOptions{}, true);
    Result<void, QuomError> loaded =
        live ? load_live(std::move(*live), forked)
             : fast_snapshot::decode_snapshot_inner(*snapshot, forked, InternalString());
    slot.reset();
    forked.renew_txn_if_auto_commit(std::move(pending));
    QUOM_TRY(std::move(loaded));
  }
  {
    // The fork's history was checked as far as this one's.
    VersionVector unchecked;
    std::optional<QuomError> failed;
    {
      auto oplog = inner_->oplog->lock();
      unchecked = oplog->unchecked_loaded_vv();
      failed = oplog->loaded_history_error();
    }
    forked.inner()->oplog->lock()->set_loaded_history_check(std::move(unchecked),
                                                            std::move(failed));
  }
  {
    // So were its states: those from outside that no diff moved yet are still to be checked.
    std::vector<ContainerID> unchecked_states;
    {
      auto state = inner_->state->lock();
      for (const ContainerIdx idx : state->unchecked_loaded) {
        unchecked_states.push_back(registered_id(state->arena, idx));
      }
    }
    auto state = forked.inner()->state->lock();
    for (const ContainerID& id : unchecked_states) {
      state->unchecked_loaded.insert(state->arena.register_container(id));
    }
  }
  forked.set_config(config());
  if (auto_commit()) forked.start_auto_commit();
  return forked;
}

}  // namespace quom
