// SsTableBuilder: writes a sorted table (layout in sstable.h) from entries in ascending key order.
//
//   SsTableBuilder b(4096, CompressionType::kLz4, /*should_encode_none=*/false);
//   b.add(key1, value1);
//   b.add(key2, value2);        // key2 > key1
//   SsTable table = std::move(b).build();
//   SharedBytes bytes = table.data();
//
// Writing cannot fail. Entries with an empty value are dropped unless `should_encode_none`. Keys
// come from a store that only keeps what a table can hold, in order: an empty key, a key longer
// than 65,535 bytes (the u16 lengths) or a key not above the one before stops the process rather
// than write a table no reader could use.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "quom-kv-store/block.h"
#include "quom-kv-store/sstable.h"

namespace quom::kv {

class SsTableBuilder {
 public:
  SsTableBuilder(size_t block_size, CompressionType compression_type, bool should_encode_none);

  // REQUIRES: keys strictly ascend across every add and add_new_block.
  void add(BytesView key, BytesView value);
  // Appends every entry of a block taken from another table: merged into the current block when
  // both are small, else written whole, copying its stored bytes when they have the requested
  // compression.
  void add_new_block(const std::shared_ptr<const Block>& block);

  // True when nothing was written and the current block is empty.
  bool is_empty() const { return meta_.empty() && block_builder_.is_empty(); }

  // Writes the index and trailer; the table's data() is the written byte string.
  SsTable build() &&;

 private:
  void finish_current_block();
  // REQUIRES: the block builder is empty.
  void add_new_block_inner(const Block& block);

  BlockBuilder block_builder_;
  Bytes output_;
  std::vector<BlockMeta> meta_;
  // REQUIRES of add and add_new_block, checked: a key the table can hold, above the last added.
  void check_next_key(BytesView key);

  Bytes first_key_;
  Bytes last_key_;
  Bytes previous_key_;  // the last key added, in whichever block
  size_t block_size_;
  CompressionType compression_type_;
  bool should_encode_none_;
};

}  // namespace quom::kv
