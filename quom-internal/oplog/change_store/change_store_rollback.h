// ChangeStoreRollback: the record kept while an import or an undo records changes, of how every
// in-memory block looked before the scope first touched it. insert_change_inner fills it; the
// rollback steps that consume it work on the store's locked inner state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "quom-common/id.h"
#include "quom-internal/op/op.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct ChangesBlock;

// How to cut an unflushed block back to what it held.
struct BlockShape {
  size_t changes_len = 0;
  size_t last_change_ops_len = 0;  // 0 without changes
  std::optional<Op> last_op;       // a full copy; none without changes or ops
  Counter counter_end = 0;
  Lamport lamport_end = 0;
  uint64_t estimated_size = 0;
};

struct ChangeStoreRollback {
  // The op log's version when the scope began: a block whose first counter is at or above the
  // peer's counter here (0 for a peer it lacks) was created during the scope.
  std::shared_ptr<const VersionVector> checkpoint_vv;
  // Block key -> none when the block was flushed when first touched, else its shape.
  std::map<ID, std::optional<BlockShape>> recorded;

  explicit ChangeStoreRollback(std::shared_ptr<const VersionVector> vv)
      : checkpoint_vv(std::move(vv)) {}

  // Whether the block under `key` was created during the scope.
  bool created_in_scope(const ID& key) const;

  // Records `block` (keyed `key`) right before its first change in the scope; blocks created in
  // the scope and blocks already recorded are left alone. Stops the process with "an unflushed
  // block always holds parsed changes" for an unflushed block held only as bytes.
  void record_block_before_mutation(const ID& key, const ChangesBlock& block);
};

}  // namespace quom
