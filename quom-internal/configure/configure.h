// Configure: a document's shared settings. So far only the change merge interval: how many
// seconds may pass between two local commits of one peer for the change store to fold the later
// into the earlier. The store reads the same cell, so a change of the setting reaches it at once.
//
//   Configure config;                                    // interval 1000
//   config.merge_interval->store(10, std::memory_order_relaxed);
//   ChangeStore store = ChangeStore::new_mem(arena, config.merge_interval);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quom {

inline constexpr int64_t kDefaultChangeMergeInterval = 1000;

struct Configure {
  // Copies of a Configure share the cell; never null.
  std::shared_ptr<std::atomic<int64_t>> merge_interval =
      std::make_shared<std::atomic<int64_t>>(kDefaultChangeMergeInterval);
};

}  // namespace quom
