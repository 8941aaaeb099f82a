// BlockCache: a table's sharded, weight-bounded cache of decoded blocks, keyed by block index.
//
// Safe for concurrent use: each shard has its own lock. A block missing from the cache is decoded
// once: the first reader loads it while later readers of the same index wait for its result. A
// failed load leaves nothing behind, so a later reader tries again. Each shard evicts its least
// recently used blocks once it holds more than its share of the 4 MiB weight; a block heavier than
// a whole shard is handed out but not kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-kv-store/block.h"

namespace quom::kv {

class BlockCache {
 public:
  static constexpr size_t kEstimatedItems = 1024;
  static constexpr size_t kWeightCapacity = 4 << 20;

  using Loader = std::function<Result<std::shared_ptr<const Block>, QuomError>()>;

  // `processors` = 0 asks the platform for the number of processors.
  explicit BlockCache(unsigned processors = 0);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The cached block at `index`, or the result of `load`, run once for concurrent callers.
  Result<std::shared_ptr<const Block>, QuomError> get_or_load(size_t index, const Loader& load);

  size_t shard_count() const { return shards_.size(); }
  // The weight of every block held now.
  size_t weight() const;

  // A block's weight: its data region or large value, at least 1.
  static size_t weight_of(const Block& block);

 private:
  struct Slot {
    std::shared_ptr<const Block> block;  // null while loading
    size_t weight = 0;
    std::list<size_t>::iterator lru;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::condition_variable loaded;
    std::unordered_map<size_t, Slot> slots;
    std::list<size_t> lru;  // most recently used first; loaded blocks only
    size_t weight = 0;
    size_t capacity = 0;
  };

  Shard& shard_for(size_t index);

  std::vector<std::unique_ptr<Shard>> shards_;
  uint64_t seed_;
};

}  // namespace quom::kv
