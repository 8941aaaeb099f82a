// Import checkpoints of the op log: opening, committing and rolling back an import scope, the
// arena-only undo of an import that opened none, loading a snapshot's op-log section, and
// emptying the op log after a failed snapshot import.
#include "quom-internal/oplog/oplog.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "quom-internal/history_cache/change_store_source.h"
#include "quom-internal/state/doc_state.h"

namespace quom {

void OpLog::begin_import_rollback_with_version(const ArenaCheckpoint& arena,
                                               std::shared_ptr<const VersionVector> version) {
  dag_->begin_import_rollback(version);
  // An open checkpoint is dropped, not rolled back.
  import_rollback_.emplace(std::move(version), arena);
}

void OpLog::begin_import_rollback_with_arena(const ArenaCheckpoint& arena) {
  begin_import_rollback_with_version(arena, std::make_shared<const VersionVector>(dag_->vv()));
}

void OpLog::commit_import_rollback() {
  dag_->commit_import_rollback();
  import_rollback_.reset();
}

void OpLog::rollback_import(DocState& state) {
  std::optional<ImportRollback> checkpoint = std::move(import_rollback_);
  import_rollback_.reset();
  if (!checkpoint) return;
  forget_recent_last_ids();

  // The restored history may bring back containers these caches call deleted.
  state.clear_deleted_caches();
  {
    auto inner = change_store_.inner().lock();
    ChangeStore::rollback_changes_in(arena_, *inner, std::move(checkpoint->change_store));
    ChangeStore::rollback_arena_in(arena_, *inner, checkpoint->arena);
  }
  dag_->rollback_import();
  std::move(checkpoint->pending).rollback(pending_changes_);
  // Rebuilt from the restored store on its next use.
  history_cache_.lock()->free_all();
  refresh_visible_op_count();
}

void OpLog::rollback_arena(const ArenaCheckpoint& arena, DocState& state) {
  forget_recent_last_ids();
  state.clear_deleted_caches();
  auto inner = change_store_.inner().lock();
  ChangeStore::rollback_arena_in(arena_, *inner, arena);
}

Result<void, QuomError> OpLog::decode_change_store(BytesView bytes) {
  forget_recent_last_ids();
  StoredVersions stored = QUOM_TRY(change_store_.import_all(bytes));
  std::optional<ShallowRoot> shallow;
  if (stored.start) {
    shallow = ShallowRoot{std::move(stored.start->first), std::move(stored.start->second)};
  }
  QUOM_TRY(dag_->set_snapshot_version(std::move(stored.vv), std::move(stored.frontiers),
                                      std::move(shallow)));
  refresh_visible_op_count();
  set_loaded_history_check(dag_->vv(), std::nullopt);
  return {};
}

void OpLog::reset_to_empty_for_failed_snapshot_import(const ArenaCheckpoint& arena,
                                                      DocState& state) {
  state.clear_deleted_caches();
  set_loaded_history_check(VersionVector(), std::nullopt);
  SharedArena shared_arena = arena_;
  std::shared_ptr<std::atomic<int64_t>> merge_interval = configure_.merge_interval;
  {
    auto inner = change_store_.inner().lock();
    shared_arena.rollback(arena);
    inner->forget_blocks([](const auto&) { return true; });
    // Holders of the old store must not find blocks in it any more.
    inner->emptied_after_failed_import = true;
  }

  ChangeStore fresh = ChangeStore::new_mem(shared_arena, std::move(merge_interval));
  shared_arena.set_creator_resolver(fresh.creator_resolver());
  *history_cache_.lock() = ContainerHistoryCache(change_store_source(fresh));
  dag_ = std::make_unique<AppDag>(fresh.dag_node_source());
  change_store_ = std::move(fresh);
  pending_changes_ = PendingChanges{};
  uncommitted_change_.reset();
  import_rollback_.reset();
  forget_recent_last_ids();
  visible_op_count_->store(0, std::memory_order_release);
}

}  // namespace quom
