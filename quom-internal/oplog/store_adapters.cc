#include "quom-internal/oplog/store_adapters.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quom::oplog {

ChangeLookup change_lookup(const ChangeStore& store) {
  // The callbacks capture a plain pointer and so fit in std::function without an allocation of
  // their own; the store is borrowed, not copied: every replay runs under the op log's lock.
  const ChangeStore* s = &store;
  return ChangeLookup{
      .iter_changes = [s](const IdSpan& span) -> Result<std::vector<BlockChangeRef>, QuomError> {
        if (span.empty()) return std::vector<BlockChangeRef>{};
        std::vector<BlockChangeRange> ranges = QUOM_TRY(s->iter_blocks_inner(span, true));
        return ChangeStore::iter_changes(ranges);
      },
      .get_change = [s](const ID& id) { return s->get_change(id); },
      .corrupt_block_error = [s] { return s->corrupt_block_error(); },
      .owner = nullptr,
  };
}

}  // namespace quom::oplog
