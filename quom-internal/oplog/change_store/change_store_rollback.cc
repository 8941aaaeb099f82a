#include "quom-internal/oplog/change_store/change_store_rollback.h"

#include <algorithm>
#include <set>

#include "base/panic.h"
#include "quom-internal/oplog/change_store/change_store.h"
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

namespace quom {
namespace {

// Cuts a block back to `shape`.
void restore_shape(const SharedArena& arena, ChangesBlock& block, const BlockShape& shape) {
  auto changes_or = block.content.changes_mut(arena);
  if (!changes_or.ok()) QUOM_PANIC("an unflushed block always holds parsed changes");
  std::vector<Change>& changes = **changes_or;
  if (changes.size() > shape.changes_len) changes.resize(shape.changes_len);
  if (shape.changes_len > 0 && !changes.empty()) {
    Change& last = changes.back();
    const auto& ops = last.ops.vec();
    RleVec<Op>::Vec kept(ops.begin(),
                         ops.begin() + std::min(ops.size(), shape.last_change_ops_len));
    if (shape.last_op && !kept.empty()) kept.back() = *shape.last_op;
    last.ops = RleVec<Op>(std::move(kept));
  }
  block.counter_range.end = shape.counter_end;
  block.lamport_range.second = shape.lamport_end;
  block.estimated_size = shape.estimated_size;
}

bool past_checkpoint(const ArenaExtent& extent, const ArenaCheckpoint& checkpoint) {
  return extent.containers > checkpoint.containers || extent.str_bytes > checkpoint.str_bytes;
}

}  // namespace

void ChangeStore::rollback_changes_in(const SharedArena& arena, ChangeStoreInner& inner,
                                      ChangeStoreRollback record) {
  std::set<PeerID> peers;
  inner.forget_blocks([&](const auto& entry) {
    if (!record.created_in_scope(entry.first)) return false;
    peers.insert(entry.first.peer);
    return true;
  });
  for (const auto& [key, shape] : record.recorded) {
    peers.insert(key.peer);
    if (!shape) {
      inner.forget_block(key);
      continue;
    }
    auto it = inner.blocks.find(key);
    if (it == inner.blocks.end()) QUOM_PANIC("a block appended to during the scope stays cached");
    restore_shape(arena, it->second.make_mut(), *shape);
  }
  if (peers.empty()) return;
  inner.forget_blocks(
      [&](const auto& entry) { return entry.second->flushed && peers.contains(entry.first.peer); });
}

void ChangeStore::rollback_arena_in(const SharedArena& arena, ChangeStoreInner& inner,
                                    const ArenaCheckpoint& checkpoint) {
  bool unparsed = false;
  for (auto& [key, block] : inner.blocks) {
    const auto* both = std::get_if<ChangesBlockContent::Both>(&block->content.variant);
    if (both == nullptr || !past_checkpoint(block->parsed_extent, checkpoint)) continue;
    ChangesBlockBytes bytes = both->bytes;
    block.make_mut().content.variant.emplace<ChangesBlockContent::Bytes>(std::move(bytes));
    unparsed = true;
  }
  if (unparsed) inner.may_have_unparsed_bodies = true;
  arena.rollback(checkpoint);
}

}  // namespace quom
