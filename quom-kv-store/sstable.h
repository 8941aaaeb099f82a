// SsTable: an imported or freshly built sorted table, read lazily block by block.
//
// Table layout (T bytes, N blocks, index at M; integers little-endian):
//   0       4      magic "QUOM"
//   4       1      format version 0
//   5       M-5    the N stored blocks, back to back, in key order (block.h)
//   M       4      N (u32)
//   M+4     ...    N index entries: offset (u32) | first key length (u16) | first key |
//                  flags (u8: bit 7 large, low bits compression) | for a normal block only:
//                  last key length (u16) | last key
//   T-8     4      index checksum: xxHash32 of the index entries (not of N)
//   T-4     4      M
//
//   SsTable table = QUOM_TRY(SsTable::import_all_with(bytes, /*check_checksum=*/true));
//   std::optional<SharedBytes> v = table.get(key);
//
// Import checks the layout and the index, and that the keys of every block that decodes ascend
// across the table as the index says (the first and last key of each index entry); a block is
// decoded again when first read and then kept in the table's BlockCache. A block that passed
// import but fails to decode (its checksum proves nothing against crafted bytes, and an unchecked
// import never looks at it) reads as a block without entries: lookups answer absent, scans skip
// it, and the failure is recorded in the table's BlockFailureLog, from which callers turn "absent"
// into an error. A block of an unchecked import whose checksum is wrong is read without its stored
// bytes, so that writing it again encodes it afresh: an export never copies a bad checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-kv-store/block.h"
#include "quom-kv-store/block_cache.h"
#include "quom-kv-store/compression.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom::kv {

struct BlockMeta {
  size_t offset = 0;
  bool is_large = false;
  CompressionType compression_type = CompressionType::kNone;
  Bytes first_key;
  std::optional<Bytes> last_key;  // absent for a large block

  // The key of the block's last entry.
  BytesView last_entry_key() const { return last_key ? BytesView(*last_key) : first_key; }
};

// The first block that failed to decode, kept for callers that saw "absent". Thread-safe.
class BlockFailureLog {
 public:
  void record(size_t block_index, const QuomError& error);
  // DecodeError "cannot decode sorted table block {index}: {message}" for the first failure.
  std::optional<QuomError> first() const;
  // How many failures were recorded, the first included.
  uint64_t count() const;

 private:
  mutable std::mutex mutex_;
  std::optional<QuomError> first_;
  uint64_t count_ = 0;
};

class SsTable {
 public:
  // The table over `data` (shared, not copied), or the first failed import check: DecodeError
  // "Invalid sstable bytes", "Invalid magic number", "Invalid schema version {v}, current support
  // max version is 0", "Invalid bytes", "Invalid compression type: {c}", or
  // DecodeChecksumMismatchError for the index checksum and, when `check_checksum` is set, for any
  // block checksum.
  static Result<SsTable, QuomError> import_all_with(SharedBytes data, bool check_checksum);

  // A table over bytes that SsTableBuilder wrote with this index.
  SsTable(SharedBytes data, std::vector<BlockMeta> meta, size_t meta_offset,
          bool checksums_verified = true);
  SsTable(SsTable&&) = default;
  SsTable& operator=(SsTable&&) = default;

  // The same bytes and index with a new, empty block cache and failure log.
  SsTable clone() const;

  const SharedBytes& data() const { return data_; }
  BytesView first_key() const { return first_key_; }
  BytesView last_key() const { return last_key_; }
  const std::vector<BlockMeta>& meta() const { return meta_; }
  size_t meta_offset() const { return meta_offset_; }
  size_t block_count() const { return meta_.size(); }
  // False for a table imported without its block checksums checked: its bytes cannot be handed
  // on as they are.
  bool checksums_verified() const { return checksums_verified_; }

  // The decoded block at `index`, never null; Block::empty() when it fails to decode (recorded).
  // REQUIRES: index < block_count().
  std::shared_ptr<const Block> read_block_cached(size_t index) const;

  // The value stored for `key`; an empty value (a deletion mark) is returned as such.
  std::optional<SharedBytes> get(BytesView key) const;
  bool contains_key(BytesView key) const;

  // The last block whose first key is at most `key`, or 0.
  size_t find_block_idx(BytesView key) const;
  // The first block whose last key is greater than `key`, or the last block.
  size_t find_back_block_idx(BytesView key) const;

  // Where decoding failures are recorded; a store shares one log among its tables.
  void set_failure_log(std::shared_ptr<BlockFailureLog> log) { failures_ = std::move(log); }
  const std::shared_ptr<BlockFailureLog>& failure_log() const { return failures_; }

  // "SsTable { data: .., first_key: .., last_key: .., meta: [..], meta_offset: .., block_cache: ..
  // }"
  std::string debug_text() const;

 private:
  SharedBytes data_;
  Bytes first_key_;
  Bytes last_key_;
  std::vector<BlockMeta> meta_;
  size_t meta_offset_ = 0;
  bool checksums_verified_ = true;
  std::unique_ptr<BlockCache> block_cache_;
  std::shared_ptr<BlockFailureLog> failures_;
};

// Debug forms shared by the table and store texts: b"..." with \xNN escapes, and BlockMeta's.
std::string debug_bytes(BytesView bytes);
std::string debug_text(const BlockMeta& meta);

}  // namespace quom::kv
