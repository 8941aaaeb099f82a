// DocState: the current state of every container of one document, over its container store. It
// changes in two ways only: a local op of the open transaction goes to apply_local_op at once; an
// import, a checkout or an undo revert arrives as the per-container diffs the diff calculator
// computed between two versions, and goes to apply_diff. Both register the child containers a
// change creates and drop the deletion answers (dead_cache) the change can make stale.
//
//   DocState state(arena, config, peer, doc);
//   QUOM_TRY(state.apply_local_op(raw, op));                    // inside a transaction
//   QUOM_TRY(state.apply_diff(std::move(diff), DiffMode::kImport));
//   state.is_deleted(idx);                                      // walks up, caches dead answers
//
// With event recording on (start_recording), apply_diff also turns what it applied into
// user-facing diffs, announces the containers that come back into view with their whole state,
// and records the change; changes of one origin and trigger kind are batched, and each batch
// becomes one DocDiff in recorder.events (convert_current_batch_diff_into_event).
//
// The handles read lengths, list elements and map entries (get_list_len .. get_text_len) from
// stored entries without building states. The snapshot import asks can_import_snapshot first
// and calls reset_to_empty_for_failed_snapshot_import when it fails; the shallow and
// state-only exports ask for the alive set (ensure_all_alive_containers).
//
// No lock of its own: every call comes from the holder of the document state's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/event/index.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/alive_containers_cache.h"
#include "quom-internal/state/container_store/container_store.h"
#include "quom-internal/state/dead_containers_cache.h"
#include "quom-internal/state/event_recorder.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// Whether `idx` is registered as a mergeable child root: a root named by the mergeable prefix and
// a valid payload, which lives only as the logical child of a map.
bool is_mergeable(const SharedArena& arena, ContainerIdx idx);

// What a container's stored form says of its parent: none when the container is neither
// resident nor stored; otherwise the parent its wrapper or its stored entry's header names
// (none for a root).
using StoredParent = std::optional<std::optional<ContainerID>>;

struct DocState {
  // The empty form: empty frontiers, an empty store over `arena`, recording off, no transaction,
  // empty caches. `peer` is the document's peer cell, read at each state creation; `doc` is handed
  // to the container states so that the diffs they build hold attached handles.
  DocState(SharedArena arena, Configure config, PeerCell peer, std::weak_ptr<QuomDocInner> doc);
  DocState(const DocState&) = delete;
  DocState& operator=(const DocState&) = delete;

  // Applies one op of the open transaction, in op order: registers the containers it places with
  // the op's container as parent, makes the children it creates present in the store, notes the
  // container as changed in the transaction, drops the tree-and-movable-list dead answers after a
  // tree move, and hands the op to the container's state. Its error is returned; the
  // registrations stay. `op` is `raw` as history stores it (inner_convert_op).
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  // The same for an insertion or deletion of the text `container`, whose state text_state gave,
  // and whose first atom has `id`: such ops place and create no child containers.
  Result<void, QuomError> apply_local_text_op(ContainerIdx container, RichtextContainerState& text,
                                              const IdFull& id, const Op& op);
  // The same for many map sets on the map `container`, in op order, the i-th of Lamport time
  // `first_lamport` + i and peer `peer`: the state apply_local_op leaves after each in turn, the
  // map's entries visited once in key order. REQUIRES: the values hold no container (such sets
  // place and create no child); a container that is not a map stops the process.
  void apply_local_map_sets(ContainerIdx container, std::span<const MapSet> sets,
                            Lamport first_lamport, PeerID peer);
  // The full state of the text `container`, decoded or created on first use, marked as changed
  // for the store. A container that is not a text stops the process.
  RichtextContainerState& text_state(ContainerIdx container);

  // Applies the diff of one import, checkout or undo revert. `mode` is the mode the diff
  // calculation reported; each record applies in its own. Errors, before anything changes (the
  // event batch included): a TransactionError inside a transaction, the first record that does
  // not fit its container (validate_diff). A record whose container has no known depth is
  // dropped with a warning. Applied parents first; `frontiers` moves to the diff's new version.
  // Should a state refuse a record despite validation, its error is returned at once: containers
  // applied before it keep their new state, `frontiers` stays and nothing is recorded.
  //
  // With recording on, each record's diff becomes user-facing, and the change is recorded. A
  // container brought back (its record marked revived, or a child shown by its parent's diff)
  // reports its whole state, with its true change as kept change when its parent asked for one
  // (a mergeable child, or a child that existed before its brought-back parent's change); the
  // children it shows follow layer by layer, with whole-state records of their own when they
  // have none. While in_undo_checkout, a mergeable child of a container that is not brought back
  // is not brought back with it. REQUIRES: the diff's container list is owned.
  Result<void, QuomError> apply_diff(InternalDocDiff diff, DiffMode mode);

  // ---- Event recording (doc_state_events.cc) -------------------------------------------------
  // Turns recording on and opens a batch at the current version; nothing when already on.
  void start_recording();
  // Called before a change of this origin and trigger kind is applied or recorded: closes the
  // open batch when its last record has another origin or trigger kind. Nothing while recording
  // is off or no record waits.
  void pre_txn(const InternalString& origin, EventTriggerKind by);
  // Appends one change to the open batch, copying what it borrows. Dropped while recording is
  // off or when it holds no container diff. REQUIRES: pre_txn was called for it; a trigger kind
  // other than the open batch's stops the process with "should call pre_txn before record_diff".
  void record_diff(InternalDocDiff diff);
  // Closes the open batch into one DocDiff appended to recorder.events, and opens the next at the
  // version where it ends; nothing when no record waits. Each container's diffs and kept changes
  // are composed into one, with the container's path as the state shows it now; a container
  // without a path (no longer held by its parent, or cut off from every root) is left out with a
  // warning. Ordered by path length, then roots before normal containers by counter. The
  // DocDiff is appended also when no container is left.
  void convert_current_batch_diff_into_event();

  // ---- Container liveness (doc_state_liveness.cc) --------------------------------------------
  // Whether the container is dead: some container on its way up is no longer held by its parent,
  // or the way ends at a container without a parent that is no plain root. Dead answers below a
  // map, list, tree or movable-list parent are cached, unless a mergeable child is on the way.
  bool is_deleted(ContainerIdx idx) {
    // A plain root, where typing goes, once known, is answered inline.
    if (is_known_plain_root(idx)) return false;
    return is_deleted_after_memo(idx);
  }
  // Whether is_deleted has already found the container to be a plain root (never deleted).
  bool is_known_plain_root(ContainerIdx idx) const {
    const uint32_t at_index = idx.to_index();
    return at_index < plain_root_memo.size() && plain_root_memo[at_index] == 1;
  }
  bool contains_logical_child(ContainerIdx parent, const ContainerID& child);
  // Where `parent` holds `child`: its key, position or tree node; none when it does not hold it.
  // A mergeable child is held through its marker value under its key, read without building the
  // parent's state; any other child is looked up in the parent's state, which is loaded (and
  // marked changed) for it.
  std::optional<Index> get_logical_child_index(ContainerIdx parent, const ContainerID& child);
  // Whether the way up from the container to a plain root is unbroken. An unregistered mergeable
  // child is registered; an unregistered normal id only when it exists. Uses no cache.
  bool get_reachable(const ContainerID& id);
  // Whether the container exists: a plain root always; a mergeable child when stored or
  // reachable; a normal id when the arena knows where it sits, when the store holds it, or after
  // the history that created it was loaded.
  bool does_container_exist(const ContainerID& id);
  // The whole-state announcement of a container that comes back into view: a revived record in
  // Checkout mode holding the state's to_diff, with the no-change mark as kept change when `idx`
  // is in `keep_change`; none for an empty state. The children the state shows join `to_fill`,
  // and `keep_change` too when `idx` is in it. The state is created when it exists nowhere.
  std::optional<InternalContainerDiff> revive_without_diff(
      ContainerIdx idx, std::unordered_set<ContainerIdx>& to_fill,
      std::unordered_set<ContainerIdx>& keep_change);

  // Empties the dead answers; for a rolled-back history, which may bring containers back.
  void clear_deleted_caches() {
    dead_cache.clear();
    forget_alive_in_txn();
  }
  // Drops is_deleted's answers for the containers found alive in the open transaction.
  void forget_alive_in_txn() { alive_in_txn_.clear(); }

  // ---- Reads of the handles (doc_state_reads.cc) ---------------------------------------------
  // Each answers from the container's resident wrapper, or from its stored entry with no more
  // decoding than the question needs: no list, map or rope state is built (the entity length
  // excepted), and a wrapper built for the read is kept, in the value cache, only when it now
  // holds a decoded value. A container that exists nowhere reads as empty and is not created.
  // REQUIRES: `idx` is registered, and the container is of the read's kind (a list or movable
  // list; a map; a text); the process stops otherwise.
  // Elements of a list; visible elements of a movable list.
  size_t get_list_len(ContainerIdx idx);
  // The element at `pos` (a visible position for a movable list); none past the end.
  std::optional<QuomValue> get_list_value_at(ContainerIdx idx, size_t pos);
  // The live entries of a map, in key order; child containers as Container values.
  std::vector<std::pair<InternalString, QuomValue>> get_map_entries(ContainerIdx idx);
  size_t get_text_unicode_len(ContainerIdx idx);
  // The text's length in `unit`: Bytes and Utf16 from the stored value, Unicode and Event as
  // get_text_unicode_len. Entity builds the container's text state and its rope, which stay
  // built (not marked changed: the stored entry still holds the same text).
  size_t get_text_len(ContainerIdx idx, richtext::PosType unit);

  // ---- Snapshot import (doc_state_reads.cc) --------------------------------------------------
  // Whether a snapshot may be decoded straight into this state: no transaction, an arena that
  // takes one (nothing in its string arena), no shallow store, nothing stored, and every resident
  // container an empty state. A resident container still held as stored bytes answers false.
  bool can_import_snapshot() const;
  // The empty form after a snapshot import failed half-way: empty frontiers, a new empty store
  // (the old one, its shallow store and every state dropped; the arena's parent resolver, which
  // read the old store, answers nothing any more), no transaction, a new recorder (recording on
  // again, at the empty version, when it was on), new dead sets, no alive cache, nothing left
  // unchecked. The arena keeps every registration; peer, config, doc and in_undo_checkout stay.
  void reset_to_empty_for_failed_snapshot_import();

  // ---- Alive set (doc_state_alive.cc) --------------------------------------------------------
  // The root containers the store holds, in the arena's registration order. The first call on a
  // decoded store registers every stored root (load level kNone to kRoots). A stored key that is
  // no container id stops the process (the store's load check keeps such keys out).
  std::vector<ContainerIdx> existing_retention_roots();
  // Every container reachable from the retention roots: through the container values of maps
  // and lists, the mergeable children whose markers a map holds, and a tree's node metadata maps
  // (deleted nodes' included), read without building states (a tree excepted) and with every
  // parent checked (validate_alive_parent_with_encoded). Alive containers that exist nowhere are
  // created empty. Outside a transaction the set is cached per (frontiers, retention roots) while
  // its estimate is at most kAliveCacheLimitBytes, and a call with both unchanged returns the
  // same set; inside one the cache is neither read nor written. Errors: the DecodeError of an
  // entry that does not read, or of a parent check; nothing is cached then.
  Result<SharedAliveSet, QuomError> ensure_all_alive_containers();
  // The parent check of the alive walk for a container reached with `expected` as its parent:
  // a stored parent must be the expected one, and so must the arena's registered parent, which
  // is recorded as `expected` when the arena has none yet. Errors (DecodeError): "container {}
  // expects parent {}, but its snapshot state encodes parent {}" and "container {} expects
  // parent {}, but its registered parent is {}", with debug forms (an optional parent as None or
  // Some(id)).
  Result<void, QuomError> validate_alive_parent_with_encoded(ContainerIdx idx,
                                                             std::optional<ContainerIdx> expected,
                                                             const StoredParent& stored);
  // The stored keys of normal containers created within `vv` (a counter from 0 below the peer's
  // counter in it) that no walk from a stored root reaches, where the walk goes from a container
  // to each such candidate it references and whose stored parent it is; in key order. Without a
  // stored root that is some candidate's stored parent, every candidate. Registers the
  // containers it walks. Errors: a key that is no container id, a header or entry that does not
  // read, and a candidate referenced by another container than its stored parent (DecodeError
  // "container {} is referenced by {}, but its snapshot state encodes parent {}").
  Result<std::vector<Bytes>, QuomError> unreached_stored_containers(const VersionVector& vv);

  PeerCell peer;
  Frontiers frontiers;
  ContainerStore store;
  SharedArena arena;
  Configure config;
  std::weak_ptr<QuomDocInner> doc;
  // Set by the transaction while it is open; forbids apply_diff.
  bool in_transaction = false;
  // The containers changed while in_transaction.
  std::unordered_set<ContainerIdx> changed_in_txn;
  EventRecorder recorder;
  DeadContainersCache dead_cache;
  // Per container index: 0 not yet asked, 1 a plain root, 2 not one. An index keeps its id, so
  // the answer never goes stale; is_deleted asks it on every local op.
  std::vector<uint8_t> plain_root_memo;
  // Filled by ensure_all_alive_containers outside a transaction.
  std::optional<AliveContainersCache> alive_cache;
  // Set by undo while it checks out versions to compute a revert.
  bool in_undo_checkout = false;
  // The texts, lists and movable lists whose state a snapshot from outside brought and that were
  // not yet compared with the history (quom/loaded_state_check.h).
  std::unordered_set<ContainerIdx> unchecked_loaded;
  // The rollback scope whose revert owns store's created-container list (undo journal).
  std::optional<uint64_t> undo_journal_owner;

  // Adds `idx` to changed_in_txn while in a transaction; typing asks for the same container at
  // every keystroke, which the last one added answers without a lookup.
  void note_changed_in_txn(ContainerIdx idx) {
    if (!in_transaction) return;
    if (!changed_in_txn.empty() && last_changed_in_txn_ == idx) return;
    changed_in_txn.insert(idx);
    last_changed_in_txn_ = idx;
  }

 private:
  // is_deleted past the inline answer for a known plain root.
  bool is_deleted_after_memo(ContainerIdx idx);

  ContainerIdx last_changed_in_txn_ = ContainerIdx::from_u32(0);
  // What is_deleted found alive while in_transaction: a container, its parent, and so on up to a
  // plain root, each held by the next, none mergeable. An op on a container can cut off only that
  // container's children, so after it only the part of the chain from that container up holds;
  // an op that places a container of the chain drops the chain up to it, a tree move all of it. A
  // walk up from another container stops at the first container of the chain.
  boost::container::small_vector<ContainerIdx, 8> alive_in_txn_;
  // Keeps what alive_in_txn_ still knows after an op on `container` that placed `created`.
  void keep_alive_after_op(ContainerIdx container, std::span<const ContainerID> created);
};

}  // namespace quom
