// Configure: a document's shared settings. Every field is a shared cell: copies of a Configure
// share them, so a setting stored through the document reaches every holder at once.
//   text_style_config  per text style key, how a style grows when text is typed at its edges;
//                      read by the text states and handles when they mark and insert
//   record_timestamp   whether a commit without a timestamp of its own stamps its change with the
//                      wall-clock second (off: it gets its dependencies' greatest timestamp)
//   merge_interval     how many seconds may pass between two local commits of one peer for the
//                      change store to fold the later into the earlier
//   detached_editing   whether a document checked out at an older version accepts edits
//   deleted_root_containers
//                      root containers the user deleted; the container store drops their stored
//                      entries at flush once their value is cleared
//   decoded_value_cache_limit
//                      how many decoded values of stored containers the container store keeps
//                      resident; read at every trim of its value cache
//
//   Configure config;                                    // interval 1000
//   config.merge_interval->store(10, std::memory_order_relaxed);
//   ChangeStore store = ChangeStore::new_mem(arena, config.merge_interval);
//   auto flag = config.text_style_config->read()->_get_style_flag(key, false);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "quom-common/container_id.h"

#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/sync/rwlock.h"

namespace quom {

inline constexpr int64_t kDefaultChangeMergeInterval = 1000;
inline constexpr uint64_t kDefaultDecodedValueCacheLimit = 2048;

struct Configure {
  // Never null; starts as StyleConfigMap::default_rich_text_config().
  std::shared_ptr<sync::RwLock<StyleConfigMap>> text_style_config =
      std::make_shared<sync::RwLock<StyleConfigMap>>(StyleConfigMap::default_rich_text_config());
  // Never null; off.
  std::shared_ptr<std::atomic<bool>> record_timestamp = std::make_shared<std::atomic<bool>>(false);
  // Copies of a Configure share the cell; never null.
  std::shared_ptr<std::atomic<int64_t>> merge_interval =
      std::make_shared<std::atomic<int64_t>>(kDefaultChangeMergeInterval);
  // Never null; off.
  std::shared_ptr<std::atomic<bool>> detached_editing = std::make_shared<std::atomic<bool>>(false);
  // Empty at first; never null.
  std::shared_ptr<sync::Mutex<std::unordered_set<ContainerID>>> deleted_root_containers =
      std::make_shared<sync::Mutex<std::unordered_set<ContainerID>>>();
  // Never null.
  std::shared_ptr<std::atomic<uint64_t>> decoded_value_cache_limit =
      std::make_shared<std::atomic<uint64_t>>(kDefaultDecodedValueCacheLimit);
};

}  // namespace quom
