// Writes the table layout described in sstable.h; sstable.cc reads it.
#include "quom-kv-store/sstable_builder.h"

#include "base/byte_writer.h"
#include "base/panic.h"
#include "quom-kv-store/block_iter.h"
#include "quom-kv-store/format.h"

namespace quom::kv {

SsTableBuilder::SsTableBuilder(size_t block_size, CompressionType compression_type,
                               bool should_encode_none)
    : block_builder_(block_size),
      block_size_(block_size),
      compression_type_(compression_type),
      should_encode_none_(should_encode_none) {
  output_.assign(std::begin(kMagic), std::end(kMagic));
  output_.push_back(kFormatVersion);
}

void SsTableBuilder::check_next_key(BytesView key) {
  QUOM_CHECK(!key.empty() && key.size() <= kMaxKeySize);
  QUOM_CHECK(previous_key_.empty() || compare_bytes(previous_key_, key) < 0);
  previous_key_.assign(key.begin(), key.end());
}

void SsTableBuilder::add(BytesView key, BytesView value) {
  check_next_key(key);
  if (value.empty() && !should_encode_none_) return;
  if (first_key_.empty()) first_key_.assign(key.begin(), key.end());
  if (block_builder_.add(key, value)) {
    last_key_.assign(key.begin(), key.end());
    return;
  }
  finish_current_block();
  block_builder_.add(key, value);  // a fresh builder takes any non-empty key
  first_key_.assign(key.begin(), key.end());
  last_key_.assign(key.begin(), key.end());
}

void SsTableBuilder::add_new_block(const std::shared_ptr<const Block>& shared) {
  const Block& block = *shared;
  if (block.len() == 0) return;  // a block that failed to decode holds nothing to copy
  size_t current = block_builder_.is_large()
                       ? block_builder_.data_len()
                       : block_builder_.data_len() + 2 * block_builder_.entry_count() + 6;
  size_t incoming = block.data_len() + (block.is_large() ? 8 : 8 * block.len());
  if (current + incoming < block_size_ || (!should_encode_none_ && block.has_empty_value())) {
    BlockIter it(shared);
    while (std::optional<KvEntry> e = it.next()) add(e->key, e->value);
    return;
  }
  finish_current_block();
  BytesView first = block.first_key();
  check_next_key(first);
  first_key_.assign(first.begin(), first.end());
  last_key_ = block.last_key();
  if (block.len() > 1) check_next_key(last_key_);
  add_new_block_inner(block);
}

void SsTableBuilder::finish_current_block() {
  if (block_builder_.is_empty()) return;
  BlockBuilder full = std::move(block_builder_);
  block_builder_ = BlockBuilder(block_size_);
  add_new_block_inner(std::move(full).build());
}

void SsTableBuilder::add_new_block_inner(const Block& block) {
  BlockMeta meta;
  meta.offset = output_.size();
  meta.compression_type = block.encode(output_, compression_type_);
  meta.is_large = block.is_large();
  meta.first_key = std::move(first_key_);
  first_key_.clear();
  if (meta.is_large) {
    last_key_.clear();
  } else {
    meta.last_key = std::move(last_key_);
    last_key_.clear();
  }
  meta_.push_back(std::move(meta));
}

SsTable SsTableBuilder::build() && {
  finish_current_block();
  // Offsets and M are u32 on the wire; tables stay below 4 GiB.
  const size_t m = output_.size();
  ByteWriter w(std::move(output_));
  w.u32_le(static_cast<uint32_t>(meta_.size()));
  for (const BlockMeta& b : meta_) {
    w.u32_le(static_cast<uint32_t>(b.offset));
    w.u16_le(static_cast<uint16_t>(b.first_key.size()));
    w.raw(b.first_key);
    w.u8(static_cast<uint8_t>((b.is_large ? kLargeFlag : 0) |
                              static_cast<uint8_t>(b.compression_type)));
    if (!b.is_large) {
      w.u16_le(static_cast<uint16_t>(b.last_key->size()));
      w.raw(*b.last_key);
    }
  }
  w.u32_le(checksum(BytesView(w.bytes()).subspan(m + 4)));
  w.u32_le(static_cast<uint32_t>(m));
  return SsTable(SharedBytes(w.take()), std::move(meta_), m);
}

}  // namespace quom::kv
