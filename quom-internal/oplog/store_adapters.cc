#include "quom-internal/oplog/store_adapters.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quom::oplog {

ChangeLookup change_lookup(const ChangeStore& store) {
  // One shared handle for the three callbacks, which capture a plain pointer to it and so fit
  // in std::function without an allocation of their own.
  auto handle = std::make_shared<const ChangeStore>(store);
  const ChangeStore* s = handle.get();
  return ChangeLookup{
      .iter_changes = [s](const IdSpan& span) -> Result<std::vector<BlockChangeRef>, QuomError> {
        if (span.empty()) return std::vector<BlockChangeRef>{};
        std::vector<BlockChangeRange> ranges = QUOM_TRY(s->iter_blocks_inner(span, true));
        return ChangeStore::iter_changes(ranges);
      },
      .get_change = [s](const ID& id) { return s->get_change(id); },
      .corrupt_block_error = [s] { return s->corrupt_block_error(); },
      .owner = std::move(handle),
  };
}

}  // namespace quom::oplog
