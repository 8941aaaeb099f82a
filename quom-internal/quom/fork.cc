// QuomDoc::fork: a new, independent document with this one's history, state and settings,
// carried over through the document's own snapshot, its long text states copied in memory.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {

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

  Result<fast_snapshot::Snapshot, QuomEncodeError> snapshot = [&] {
    // The pending edits go into the history first; no edit runs until the snapshot is built.
    auto [pending, slot] = commit_internal(CommitOptions{}, /*return_pending_options=*/true);
    Result<fast_snapshot::Snapshot, QuomEncodeError> s = fast_snapshot::encode_fork_snapshot(*this);
    slot.reset();
    renew_txn_if_auto_commit(std::move(pending));
    return s;
  }();
  // A state the loader would refuse (a value that is not valid UTF-8, a state a damaged history
  // led astray) is not carried over.
  if (!snapshot.ok()) return err(QuomError::from(snapshot.error()));

  QuomDoc forked;
  {
    auto [pending, slot] = forked.commit_internal(CommitOptions{}, true);
    Result<void, QuomError> loaded =
        fast_snapshot::load_fork_snapshot(std::move(snapshot).value(), forked);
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
