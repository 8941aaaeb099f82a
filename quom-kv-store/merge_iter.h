// MergeIterator: merges table scans given in priority order, the newest table first.
//
// Each key comes out once: where several tables hold it, the earliest in the list wins and the
// others step past theirs. Empty values (deletion marks) are passed on. Double-ended: both ends
// may be used in any mix, since every table scan hands each entry out once.
#pragma once

#include <optional>
#include <vector>

#include "quom-kv-store/kv_types.h"
#include "quom-kv-store/sstable_iter.h"

namespace quom::kv {

class MergeIterator {
 public:
  explicit MergeIterator(std::vector<SsTableIter> iters) : iters_(std::move(iters)) {}

  std::optional<KvEntry> next();
  std::optional<KvEntry> next_back();

 private:
  std::vector<SsTableIter> iters_;
};

}  // namespace quom::kv
