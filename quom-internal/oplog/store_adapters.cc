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
      .iter_changes = [store](const IdSpan& span) -> Result<std::vector<StoredChange>, QuomError> {
        std::vector<StoredChange> out;
        if (span.empty()) return out;
        std::vector<BlockChangeRange> ranges = QUOM_TRY(store.iter_blocks_inner(span, true));
        for (BlockChangeRef& ref : ChangeStore::iter_changes(ranges)) {
          out.push_back(stored_change(std::move(ref)));
        }
        return out;
      },
      .get_change = [store](const ID& id) -> std::optional<StoredChange> {
        std::optional<BlockChangeRef> ref = store.get_change(id);
        if (!ref) return std::nullopt;
        return stored_change(std::move(*ref));
      },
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
