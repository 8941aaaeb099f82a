// One block of a sorted table: a run of entries in key order, or one large value.
//
// Normal block body (before compression):
//   data region   the entries back to back, at most 65,535 bytes
//     entry 0       its value only; its key is the block's first key, kept in the table index
//     entry i >= 1  shared (u8): leading bytes taken from the first key | suffix length s (u16) |
//                   s suffix bytes | value (runs to the next entry or the end of the region)
//   offsets       n u16: the start of each entry in the data region, the first is 0
//   count         n (u16), at least 1
// Large block body: the value bytes only; its key is in the index.
// Stored block: the body as is or as one LZ4 frame, then its checksum (u32, xxHash32 of the
// stored body). All integers little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-kv-store/compression.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom::kv {

struct NormalBlock {
  std::vector<uint16_t> offsets;
  SharedBytes data;  // the data region
  Bytes first_key;

  // Where entry i's key and value lie in the data region. REQUIRES: i < offsets.size().
  struct Entry {
    size_t shared;       // leading bytes of the first key
    BytesView suffix;    // the rest of the key
    size_t value_begin;  // the value is data[value_begin, value_end)
    size_t value_end;
  };
  Entry entry(size_t i) const;
  Bytes key_at(size_t i) const;
  // compare_bytes(key of entry i, key), without building the key.
  int compare_key(size_t i, BytesView key) const;
};

struct LargeBlock {
  SharedBytes value;
  Bytes key;
};

// The exact bytes a block was read from (stored body and checksum), and their compression.
struct StoredBytes {
  SharedBytes bytes;
  CompressionType compression;
};

// A shared, immutable block. Blocks built by BlockBuilder have no stored bytes; blocks decoded from
// a table keep theirs, so that writing them again with the same compression copies them as is.
class Block {
 public:
  explicit Block(NormalBlock normal) : content_(std::move(normal)) {}
  explicit Block(LargeBlock large) : content_(std::move(large)) {}

  // Decodes the stored block `stored` (body and checksum) of an index entry; the checksum itself
  // is not verified here. A normal body may decode to at most 196,607 bytes, the most the layout
  // can hold; a large one to at most what its stored length can give (LZ4 expands by at most
  // 255 times) and never more than kMaxLargeBodySize. Malformed content is a DecodeError
  // "Invalid bytes", an undecodable frame a DecodeError with the decoder's description.
  static Result<Block, QuomError> decode(SharedBytes stored, bool is_large,
                                         CompressionType compression, BytesView first_key);

  // Makes a later encode write the block afresh rather than copy the bytes it was read from.
  void forget_stored_bytes() { stored_.reset(); }

  // A normal block without entries: what a block that failed to decode reads as.
  static const std::shared_ptr<const Block>& empty();

  bool is_large() const { return std::holds_alternative<LargeBlock>(content_); }
  const NormalBlock* normal() const { return std::get_if<NormalBlock>(&content_); }
  const LargeBlock* large() const { return std::get_if<LargeBlock>(&content_); }

  // Number of entries: 1 for a large block.
  size_t len() const;
  // Length of the data region, or of the value of a large block.
  size_t data_len() const;
  BytesView first_key() const;
  // The key of the last entry (empty for a block without entries).
  Bytes last_key() const;
  bool has_empty_value() const;

  // Appends the stored block to `out` and returns the compression actually used: the stored bytes
  // when they were stored with `compression`, else the body compressed as asked, or as is when an
  // LZ4 frame would be longer than the body.
  CompressionType encode(Bytes& out, CompressionType compression) const;

 private:
  std::variant<NormalBlock, LargeBlock> content_;
  std::optional<StoredBytes> stored_;
};

// Builds one block. A value longer than the block size or than 65,535 bytes, arriving first, makes
// the block large; such a block takes no further entry.
class BlockBuilder {
 public:
  explicit BlockBuilder(size_t block_size) : block_size_(block_size) {}

  // Appends an entry, or returns false (and changes nothing) when it does not fit or the key is
  // empty. REQUIRES: keys ascend strictly; a key is at most 65,535 bytes.
  bool add(BytesView key, BytesView value);
  bool is_empty() const { return !is_large_ && offsets_.empty(); }
  bool is_large() const { return is_large_; }
  size_t data_len() const { return data_.size(); }
  size_t entry_count() const { return offsets_.size(); }

  Block build() &&;

 private:
  Bytes data_;
  std::vector<uint16_t> offsets_;
  Bytes first_key_;
  size_t block_size_;
  bool is_large_ = false;
};

}  // namespace quom::kv
