// The graph's part of an import checkpoint: opening it, committing it, and putting the graph back
// from its record when the import fails.
#include "quom-internal/dag/app_dag.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quom {

void AppDag::begin_import_rollback(std::shared_ptr<const VersionVector> version) {
  const bool recording = !vv_.empty();
  auto rollback = rollback_.lock();
  AppDagRollback record;
  record.frontiers = frontiers_;
  record.vv = std::move(version);
  record.unparsed_vv = *unparsed_vv_.lock();
  record.shallow_root_frontiers = shallow_root_frontiers_;
  record.shallow_root_deps = shallow_root_deps_;
  record.shallow_root_vv = shallow_root_vv_;
  record.pending_txn_node = pending_txn_node_;
  *rollback = std::move(record);
  rollback_recording_ = recording;
}

void AppDag::commit_import_rollback() {
  rollback_recording_ = false;
  rollback_.lock()->reset();
}

void AppDag::rollback_import() {
  rollback_recording_ = false;
  std::optional<AppDagRollback> record;
  {
    auto rollback = rollback_.lock();
    record = std::move(*rollback);
    rollback->reset();
  }
  if (!record) return;
  const VersionVector& version = *record->vv;

  // Every node that starts in what the graph gained goes; the nodes that existed at the
  // checkpoint and were extended, cut or loaded since come back from the journal.
  const std::vector<IdSpan> gained = vv_.sub_vec(version);
  {
    auto map = node_map_.lock();
    for (const IdSpan& span : gained) {
      map->erase(map->lower_bound(ID{span.peer, span.counter.start}),
                 map->lower_bound(ID{span.peer, span.counter.end}));
    }
    for (auto& [key, old] : record->replaced_entries) {
      if (old) {
        map->insert_or_assign(key, std::move(*old));
      } else {
        map->erase(key);
      }
    }
    node_fingers_.fill(std::nullopt);
    tail_.reset();
  }

  frontiers_ = std::move(record->frontiers);
  vv_ = version;
  shallow_root_frontiers_ = std::move(record->shallow_root_frontiers);
  shallow_root_deps_ = std::move(record->shallow_root_deps);
  shallow_root_vv_ = std::move(record->shallow_root_vv);
  {
    auto unparsed = unparsed_vv_.lock();
    *unparsed = std::move(record->unparsed_vv);
    any_unparsed_.store(!unparsed->empty(), std::memory_order_release);
  }
  {
    auto points = unhandled_dep_points_.lock();
    // Nothing was journaled on an empty graph; every point then came with the import.
    if (version.empty()) points->clear();
    for (auto it = record->dep_point_log.rbegin(); it != record->dep_point_log.rend(); ++it) {
      if (const auto* added = std::get_if<UnhandledDepPointLog::Added>(&it->entry)) {
        points->erase(added->id);
      } else {
        points->insert(std::get<UnhandledDepPointLog::Removed>(it->entry).id);
      }
    }
  }
  pending_txn_node_ = std::move(record->pending_txn_node);
}

std::optional<AppDagRollback> AppDag::rollback_record() const {
  return *rollback_.lock();
}

}  // namespace quom
