// Helpers for the key-value store tests.
#pragma once

#include <xxhash.h>

#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "quom-kv-store/shared_bytes.h"
#include "quom-kv-store/sstable.h"
#include "quom-kv-store/sstable_builder.h"

namespace quom::kv::testing {

inline Bytes b(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
inline SharedBytes sb(std::string_view s) {
  return SharedBytes::copy_of(s);
}
inline std::string str(BytesView v) {
  return std::string(as_chars(v));
}

// The published xxHash32 with the table's seed (the bytes "QUOM" as a little-endian u32).
inline uint32_t quom_xxh32(BytesView bytes) {
  return XXH32(bytes.data(), bytes.size(), 0x4D4F5551);
}

inline void put_u32_le(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_u32_le(BytesView in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

using Model = std::map<std::string, std::string>;

inline SsTable build_table(const Model& entries, size_t block_size = 4096,
                           CompressionType compression = CompressionType::kLz4) {
  SsTableBuilder builder(block_size, compression, /*should_encode_none=*/false);
  for (const auto& [k, v] : entries) builder.add(as_bytes(k), as_bytes(v));
  return std::move(builder).build();
}

// Where the fields of index entry `i` lie in table bytes.
struct IndexEntryAt {
  size_t first_key;
  size_t first_key_len;
  size_t flags;
  size_t last_key;  // 0 for a large block
  size_t last_key_len;
  size_t next;
};
inline IndexEntryAt index_entry(BytesView table, size_t i) {
  size_t m = get_u32_le(table, table.size() - 4);
  size_t pos = m + 4;
  for (size_t n = 0;; ++n) {
    IndexEntryAt e{};
    e.first_key_len = table[pos + 4] | table[pos + 5] << 8;
    e.first_key = pos + 6;
    e.flags = e.first_key + e.first_key_len;
    e.next = e.flags + 1;
    if ((table[e.flags] & 0x80) == 0) {
      e.last_key_len = table[e.next] | table[e.next + 1] << 8;
      e.last_key = e.next + 2;
      e.next = e.last_key + e.last_key_len;
    }
    if (n == i) return e;
    pos = e.next;
  }
}

// Recomputes the index checksum of table bytes after a test edited the index.
inline void reseal_index(Bytes& table) {
  size_t t = table.size();
  size_t m = get_u32_le(table, t - 4);
  put_u32_le(table, t - 8, quom_xxh32(BytesView(table).subspan(m + 4, t - 8 - (m + 4))));
}

}  // namespace quom::kv::testing
