// The change store as the view that the replay of history reads through (the history cache's view
// is change_store_source in history_cache/).
//
//   ChangeLookup lookup = oplog::change_lookup(store);
//
// The view borrows the store, which must outlive it, and hands out changes as references into
// their parsed blocks, so nothing is copied.
#pragma once

#include "quom-internal/oplog/change_lookup.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/oplog/change_store/changes_block.h"

namespace quom::oplog {

// iter_changes reads the blocks strictly (a block that cannot be parsed ends it with the store's
// corrupt-block error); get_change and corrupt_block_error are the store's.
ChangeLookup change_lookup(const ChangeStore& store);
// The view would outlive a temporary.
ChangeLookup change_lookup(const ChangeStore&& store) = delete;

}  // namespace quom::oplog
