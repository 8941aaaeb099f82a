// The change store as the views that the replay of history and the history cache read through.
//
//   ChangeLookup lookup = oplog::change_lookup(store);
//   ContainerHistoryCache cache(oplog::history_change_source(store));
//
// Both views hold a handle to the store (sharing it) and hand out stored changes as aliasing
// pointers that keep their parsed block alive, so nothing is copied.
#pragma once

#include "quom-internal/history_cache/change_source.h"
#include "quom-internal/oplog/change_lookup.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/changes_block.h"

namespace quom::oplog {

// The change of `ref`, kept alive with its block.
StoredChange stored_change(BlockChangeRef ref);

// iter_changes reads the blocks strictly (a block that cannot be parsed ends it with the store's
// corrupt-block error); get_change and corrupt_block_error are the store's.
ChangeLookup change_lookup(const ChangeStore& store);

// visit_all_changes skips blocks that cannot be parsed, as the store does.
HistoryChangeSource history_change_source(const ChangeStore& store);

}  // namespace quom::oplog
