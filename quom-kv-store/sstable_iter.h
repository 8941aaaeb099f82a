// SsTableIter: a double-ended iterator over a key range of one table.
//
// While its two ends lie in different blocks it holds one BlockIter per end (the "pair" form);
// once they meet in one block a single BlockIter serves both (the "same" form), so the ends never
// cross and every entry is handed out once, whichever end takes it. Blocks are read through the
// table's cache as the ends reach them; a block that fails to decode is skipped (SsTable records
// the failure). The iterator borrows the table, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quom-kv-store/block_iter.h"
#include "quom-kv-store/kv_types.h"
#include "quom-kv-store/sstable.h"

namespace quom::kv {

class SsTableIter {
 public:
  // REQUIRES: `start` does not lie after `end` (such a range yields nothing).
  static SsTableIter new_scan(const SsTable& table, const Bound& start, const Bound& end);

  bool has_next() const { return front_.has_next(); }
  bool has_next_back() const { return back_iter().has_next_back(); }
  // REQUIRES: has_next() / has_next_back().
  BytesView next_key() const { return front_.next_key(); }
  BytesView next_back_key() const { return back_iter().next_back_key(); }

  std::optional<KvEntry> next();
  std::optional<KvEntry> next_back();

  // Moves the front to the first entry of the next block, skipping the rest of the current one.
  void next_block();
  // The block under the front end. REQUIRES: has_next().
  const std::shared_ptr<const Block>& front_block() const { return front_.block(); }

 private:
  SsTableIter(const SsTable& table, BlockIter front) : table_(&table), front_(std::move(front)) {}

  const BlockIter& back_iter() const { return back_ ? *back_ : front_; }
  BlockIter& back_iter() { return back_ ? *back_ : front_; }
  // Step one end by an entry, then settle it: move on through the blocks while it stands on none.
  void advance_front();
  void advance_back();
  void settle_front();
  void settle_back();

  const SsTable* table_;
  BlockIter front_;                // the front end; both ends in the "same" form
  std::optional<BlockIter> back_;  // the back end in the "pair" form
  int64_t front_block_ = 0;
  int64_t back_block_ = 0;
};

}  // namespace quom::kv
