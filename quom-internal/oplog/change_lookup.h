// ChangeLookup: what the replay of history reads of the change store, as callbacks so that the
// change store (or a stand-in in tests) plugs in without the replay depending on it.
//
//   ChangeLookup changes = ...;
//   auto list = changes.iter_changes(IdSpan{peer, {3, 9}});   // every change overlapping 3..9
//   std::optional<BlockChangeRef> c = changes.get_change(ID{peer, 4});
//
// An adapter over the change store fills them as follows: `iter_changes` is
// `ChangeStore::iter_blocks_inner(span, true)` flattened like `ChangeStore::iter_changes`, one
// BlockChangeRef per (block, index); `get_change` is `ChangeStore::get_change` and
// `corrupt_block_error` is `ChangeStore::corrupt_block_error`. Every block handed out holds its
// parsed changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/oplog/change_store/changes_block.h"

namespace quom {

// One stored change, kept alive with whatever holds it (for a parsed block, an aliasing pointer
// into the block).
using StoredChange = std::shared_ptr<const Change>;

struct ChangeLookup {
  // The stored changes that overlap the span, in counter order, loading and parsing blocks as
  // needed; an empty span gives an empty list. A failure of the store is returned.
  std::function<Result<std::vector<BlockChangeRef>, QuomError>(const IdSpan& span)> iter_changes;
  // The stored change holding id; none when no stored change holds it (a block that failed to
  // parse shows in corrupt_block_error).
  std::function<std::optional<BlockChangeRef>(const ID& id)> get_change;
  // The decode error of a stored block that could not be parsed, once one was met.
  std::function<std::optional<QuomError>()> corrupt_block_error;
  // What the callbacks read through, kept alive with them (may be null).
  std::shared_ptr<const void> owner;
};

}  // namespace quom
