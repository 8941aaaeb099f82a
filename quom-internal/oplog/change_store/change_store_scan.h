// Helpers the change store's .cc files share for reading blocks out of its key-value store.
#pragma once

#include <memory>
#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/changes_block.h"
#include "quom-kv-store/kv_store.h"

namespace quom::change_store_detail {

// A scanned block entry and the id its key names.
struct BlockEntry {
  ID id;
  kv::KvEntry entry;
};

// The last block entry whose key is at most `id`'s key; meta entries are skipped.
inline std::optional<BlockEntry> last_block_entry_at_or_before(const kv::KvStore& store,
                                                               const ID& id) {
  BlockKey key = block_key(id);
  auto scan = store.scan(kv::Bound::unbounded(), kv::Bound::included(key));
  while (std::optional<kv::KvEntry> e = scan->next_back()) {
    if (std::optional<ID> found = id_of_block_key(e->key)) return BlockEntry{*found, std::move(*e)};
  }
  return std::nullopt;
}

// A shared block in Bytes form made from a stored value.
inline Result<SharedBlock, QuomError> block_from_value(const kv::SharedBytes& value) {
  ChangesBlock block =
      QUOM_TRY(ChangesBlock::from_bytes(std::make_shared<const Bytes>(value.to_bytes())));
  return SharedBlock::make(std::move(block));
}

}  // namespace quom::change_store_detail
