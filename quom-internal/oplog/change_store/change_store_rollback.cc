#include "quom-internal/oplog/change_store/change_store_rollback.h"

#include "base/panic.h"
#include "quom-internal/oplog/change_store/changes_block.h"

namespace quom {

bool ChangeStoreRollback::created_in_scope(const ID& key) const {
  return key.counter >= checkpoint_vv->get(key.peer);
}

void ChangeStoreRollback::record_block_before_mutation(const ID& key, const ChangesBlock& block) {
  if (created_in_scope(key) || recorded.contains(key)) return;
  if (block.flushed) {
    recorded.emplace(key, std::nullopt);
    return;
  }
  const std::vector<Change>* changes = block.content.changes();
  if (changes == nullptr) QUOM_PANIC("an unflushed block always holds parsed changes");
  BlockShape shape;
  shape.changes_len = changes->size();
  if (!changes->empty()) {
    const Change& last = changes->back();
    shape.last_change_ops_len = last.ops.size();
    if (!last.ops.empty()) shape.last_op = last.ops.back();
  }
  shape.counter_end = block.counter_range.end;
  shape.lamport_end = block.lamport_range.second;
  shape.estimated_size = block.estimated_size;
  recorded.emplace(key, std::move(shape));
}

}  // namespace quom
