#include "quom-internal/oplog/store_adapters.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quom::oplog {

StoredChange stored_change(BlockChangeRef ref) {
  auto holder = std::make_shared<const BlockChangeRef>(std::move(ref));
  return StoredChange(holder, &holder->change());
}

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

HistoryChangeSource history_change_source(const ChangeStore& store) {
  HistoryChangeSource source;
  source.arena = store.arena();
  source.visit_all_changes = [store](const ChangeVisitor& visit) {
    store.visit_all_changes(visit);
  };
  source.get_change = [store](const ID& id) -> std::shared_ptr<const Change> {
    std::optional<BlockChangeRef> ref = store.get_change(id);
    return ref ? stored_change(std::move(*ref)) : nullptr;
  };
  source.get_change_by_lamport_lte = [store](PeerID peer,
                                             Lamport lamport) -> std::shared_ptr<const Change> {
    std::optional<BlockChangeRef> ref = store.get_change_by_lamport_lte(peer, lamport);
    return ref ? stored_change(std::move(*ref)) : nullptr;
  };
  return source;
}

}  // namespace quom::oplog
