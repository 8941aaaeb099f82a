// Snapshots of a SharedArena's size: a checkpoint to roll back to, and the extent a parsed block
// records.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace quom {

// The lengths taken before an import or an undo, so the arena can be rolled back to them.
struct ArenaCheckpoint {
  uint32_t str_bytes = 0;      // byte length of the string buffer
  uint32_t str_index_len = 0;  // number of string index entries
  uint32_t str_len_bytes = 0;  // the string arena's three counters
  uint32_t str_len_utf16 = 0;
  uint32_t str_len_unicode = 0;
  uint32_t containers = 0;  // number of registered containers
  friend bool operator==(const ArenaCheckpoint&, const ArenaCheckpoint&) = default;
};

// The number of registered containers and the string buffer's byte length at one moment.
struct ArenaExtent {
  uint64_t containers = 0;
  uint64_t str_bytes = 0;
  friend bool operator==(const ArenaExtent&, const ArenaExtent&) = default;
};

// "ArenaExtent { containers: 3, str_bytes: 10 }".
std::string debug_string(const ArenaExtent& extent);
std::ostream& operator<<(std::ostream& out, const ArenaExtent& extent);

}  // namespace quom
