// Configure: a document's shared settings. Every field is a shared cell: copies of a Configure
// share them, so a setting stored through the document reaches every holder at once.
//   text_style_config  per text style key, how a style grows when text is typed at its edges;
//                      read by the text states and handles when they mark and insert
//   merge_interval     how many seconds may pass between two local commits of one peer for the
//                      change store to fold the later into the earlier
//
//   Configure config;                                    // interval 1000
//   config.merge_interval->store(10, std::memory_order_relaxed);
//   ChangeStore store = ChangeStore::new_mem(arena, config.merge_interval);
//   auto flag = config.text_style_config->read()->_get_style_flag(key, false);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/sync/rwlock.h"

namespace quom {

inline constexpr int64_t kDefaultChangeMergeInterval = 1000;

struct Configure {
  // Never null; starts as StyleConfigMap::default_rich_text_config().
  std::shared_ptr<sync::RwLock<StyleConfigMap>> text_style_config =
      std::make_shared<sync::RwLock<StyleConfigMap>>(StyleConfigMap::default_rich_text_config());
  // Copies of a Configure share the cell; never null.
  std::shared_ptr<std::atomic<int64_t>> merge_interval =
      std::make_shared<std::atomic<int64_t>>(kDefaultChangeMergeInterval);
};

}  // namespace quom
