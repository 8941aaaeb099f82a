// The history cache's view of a document's change store: the callbacks of HistoryChangeSource
// filled from a ChangeStore handle (which they share).
//
//   ChangeStore store = ChangeStore::new_mem(arena, merge_interval);
//   ContainerHistoryCache cache(change_store_source(store));
#pragma once

#include "quom-internal/history_cache/change_source.h"
#include "quom-internal/oplog/change_store/change_store.h"

namespace quom {

// Changes are handed out with their block held alive; a block that cannot be read counts as
// holding nothing (the store records it in its parse failures).
HistoryChangeSource change_store_source(const ChangeStore& store);

}  // namespace quom
