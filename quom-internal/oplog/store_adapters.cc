#include "quom-internal/oplog/store_adapters.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quom::oplog {

ChangeLookup change_lookup(const ChangeStore& store) {
  return ChangeLookup{
      .iter_changes =
          [store](const IdSpan& span) -> Result<std::vector<BlockChangeRef>, QuomError> {
        if (span.empty()) return std::vector<BlockChangeRef>{};
        std::vector<BlockChangeRange> ranges = QUOM_TRY(store.iter_blocks_inner(span, true));
        return ChangeStore::iter_changes(ranges);
      },
      .get_change = [store](const ID& id) { return store.get_change(id); },
      .corrupt_block_error = [store] { return store.corrupt_block_error(); },
  };
}

}  // namespace quom::oplog
