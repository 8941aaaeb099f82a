// Reads the table layout that SsTableBuilder (sstable_builder.cc) writes.
#include "quom-kv-store/sstable.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "quom-kv-store/block_iter.h"
#include "quom-kv-store/format.h"

namespace quom::kv {
namespace {

QuomError sstable_decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}
QuomError sstable_invalid_bytes() {
  return sstable_decode_error("Invalid bytes");
}

uint32_t sstable_load_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The fields of one index entry; the reader is positioned at its first byte.
struct IndexEntry {
  BlockMeta meta;
  uint8_t compression = 0;  // as found, checked by the caller
};

DecodeResult<IndexEntry> read_index_entry(ByteReader& r) {
  IndexEntry e;
  e.meta.offset = QUOM_TRY(r.u32_le());
  uint16_t first_len = QUOM_TRY(r.u16_le());
  BytesView first_key = QUOM_TRY(r.take(first_len));
  e.meta.first_key.assign(first_key.begin(), first_key.end());
  uint8_t flags = QUOM_TRY(r.u8());
  e.meta.is_large = (flags & kLargeFlag) != 0;
  e.compression = flags & kCompressionMask;
  if (!e.meta.is_large) {
    uint16_t last_len = QUOM_TRY(r.u16_le());
    BytesView last_key = QUOM_TRY(r.take(last_len));
    e.meta.last_key.emplace(last_key.begin(), last_key.end());
  }
  return e;
}

size_t block_end(const std::vector<BlockMeta>& meta, size_t meta_offset, size_t index) {
  return index + 1 < meta.size() ? meta[index + 1].offset : meta_offset;
}

// The stored checksum of block `index` against its bytes. REQUIRES: the offsets were checked.
bool block_checksum_holds(const SharedBytes& data, const std::vector<BlockMeta>& meta,
                          size_t meta_offset, size_t index) {
  const size_t start = meta[index].offset;
  const size_t end = block_end(meta, meta_offset, index);
  return checksum(data.view().subspan(start, end - 4 - start)) ==
         sstable_load_u32_le(data.data() + end - 4);
}

// Each entry's first key is at most its last, which lies below the next entry's first key.
bool index_keys_ascend(const std::vector<BlockMeta>& meta) {
  for (size_t i = 0; i < meta.size(); ++i) {
    const BlockMeta& b = meta[i];
    if (b.last_key && compare_bytes(b.first_key, *b.last_key) > 0) return false;
    if (i > 0 && compare_bytes(meta[i - 1].last_entry_key(), b.first_key) >= 0) return false;
  }
  return true;
}

}  // namespace

void BlockFailureLog::record(size_t block_index, const QuomError& error) {
  std::lock_guard lock(mutex_);
  if (count_++ == 0) {
    first_ = sstable_decode_error("cannot decode sorted table block " +
                                  std::to_string(block_index) + ": " + to_string(error));
  }
}

std::optional<QuomError> BlockFailureLog::first() const {
  std::lock_guard lock(mutex_);
  return first_;
}

uint64_t BlockFailureLog::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

Result<SsTable, QuomError> SsTable::import_all_with(SharedBytes data, bool check_checksum) {
  const size_t t = data.size();
  const uint8_t* p = data.data();
  if (t <= 8) return err(sstable_decode_error("Invalid sstable bytes"));
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0)
    return err(sstable_decode_error("Invalid magic number"));
  if (p[4] != kFormatVersion) {
    return err(sstable_decode_error("Invalid schema version " + std::to_string(p[4]) +
                                    ", current support max version is " +
                                    std::to_string(kFormatVersion)));
  }
  const size_t m = sstable_load_u32_le(p + t - 4);
  if (m >= t - 4) return err(sstable_invalid_bytes());
  const size_t region = t - 4 - m;  // count, entries and index checksum
  if (region < 4) return err(sstable_invalid_bytes());
  const uint32_t n = sstable_load_u32_le(p + m);
  if (n > kMaxBlocks || region < 8 || size_t{kMinIndexEntrySize} * n > region - 8) {
    return err(sstable_invalid_bytes());
  }
  const uint32_t computed = checksum(data.view().subspan(m + 4, region - 8));

  ByteReader r(data.view().subspan(m + 4, region - 4));
  std::vector<BlockMeta> meta;
  meta.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && r.remaining() < 6) return err(sstable_invalid_bytes());
    auto entry = read_index_entry(r);
    if (!entry.ok()) return err(sstable_invalid_bytes());
    if (entry->compression > 1) {
      return err(
          sstable_decode_error("Invalid compression type: " + std::to_string(entry->compression)));
    }
    entry->meta.compression_type = static_cast<CompressionType>(entry->compression);
    meta.push_back(std::move(entry->meta));
  }
  auto stored_sum = r.u32_le();
  if (!stored_sum.ok()) return err(sstable_invalid_bytes());
  if (*stored_sum != computed) return err(QuomError::DecodeChecksumMismatchError{});

  for (size_t i = 0; i < meta.size(); ++i) {
    size_t start = meta[i].offset;
    size_t end = i + 1 < meta.size() ? meta[i + 1].offset : m;
    if (start < kHeaderSize || end < start + 4 || end > m) return err(sstable_invalid_bytes());
  }
  if (check_checksum) {
    for (size_t i = 0; i < meta.size(); ++i) {
      if (!block_checksum_holds(data, meta, m, i)) {
        return err(QuomError::DecodeChecksumMismatchError{});
      }
    }
  }
  if (!index_keys_ascend(meta)) return err(sstable_invalid_bytes());
  // A block whose entries lay outside its index entry would be written out of order by an export.
  for (size_t i = 0; i < meta.size(); ++i) {
    const BlockMeta& b = meta[i];
    auto block = Block::decode(data.slice(b.offset, block_end(meta, m, i)), b.is_large,
                               b.compression_type, b.first_key);
    if (block.ok() && !b.is_large && !bytes_equal(block->last_key(), *b.last_key)) {
      return err(sstable_invalid_bytes());
    }
  }
  return SsTable(std::move(data), std::move(meta), m, check_checksum);
}

SsTable::SsTable(SharedBytes data, std::vector<BlockMeta> meta, size_t meta_offset,
                 bool checksums_verified)
    : data_(std::move(data)),
      meta_(std::move(meta)),
      meta_offset_(meta_offset),
      checksums_verified_(checksums_verified),
      block_cache_(std::make_unique<BlockCache>()),
      failures_(std::make_shared<BlockFailureLog>()) {
  if (!meta_.empty()) {
    first_key_ = meta_.front().first_key;
    BytesView last = meta_.back().last_entry_key();
    last_key_.assign(last.begin(), last.end());
  }
}

SsTable SsTable::clone() const {
  return SsTable(data_, meta_, meta_offset_, checksums_verified_);
}

std::shared_ptr<const Block> SsTable::read_block_cached(size_t index) const {
  const BlockMeta& m = meta_[index];
  const size_t end = block_end(meta_, meta_offset_, index);
  auto block =
      block_cache_->get_or_load(index, [&]() -> Result<std::shared_ptr<const Block>, QuomError> {
        Block b = QUOM_TRY(
            Block::decode(data_.slice(m.offset, end), m.is_large, m.compression_type, m.first_key));
        if (!checksums_verified_ && !block_checksum_holds(data_, meta_, meta_offset_, index)) {
          b.forget_stored_bytes();
        }
        return std::make_shared<const Block>(std::move(b));
      });
  if (!block.ok()) {
    failures_->record(index, block.error());
    return Block::empty();
  }
  return *block;
}

size_t SsTable::find_block_idx(BytesView key) const {
  auto it = std::upper_bound(meta_.begin(), meta_.end(), key, [](BytesView k, const BlockMeta& b) {
    return compare_bytes(k, b.first_key) < 0;
  });
  size_t count = static_cast<size_t>(it - meta_.begin());
  return count == 0 ? 0 : count - 1;
}

size_t SsTable::find_back_block_idx(BytesView key) const {
  auto it = std::upper_bound(meta_.begin(), meta_.end(), key, [](BytesView k, const BlockMeta& b) {
    return compare_bytes(k, b.last_entry_key()) < 0;
  });
  return it == meta_.end() ? meta_.size() - 1 : static_cast<size_t>(it - meta_.begin());
}

std::optional<SharedBytes> SsTable::get(BytesView key) const {
  if (meta_.empty() || compare_bytes(key, first_key_) < 0 || compare_bytes(key, last_key_) > 0) {
    return std::nullopt;
  }
  BlockIter it = BlockIter::new_seek_to_key(read_block_cached(find_block_idx(key)), key);
  if (it.has_next() && bytes_equal(it.next_key(), key)) return it.peek_next_curr_value();
  return std::nullopt;
}

bool SsTable::contains_key(BytesView key) const {
  return get(key).has_value();
}

std::string debug_bytes(BytesView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b\"";
  for (uint8_t c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

std::string debug_text(const BlockMeta& meta) {
  return "BlockMeta { offset: " + std::to_string(meta.offset) +
         ", is_large: " + (meta.is_large ? "true" : "false") +
         ", compression_type: " + std::string(debug_text(meta.compression_type)) +
         ", first_key: " + debug_bytes(meta.first_key) + ", last_key: " +
         (meta.last_key ? "Some(" + debug_bytes(*meta.last_key) + ")" : std::string("None")) + " }";
}

std::string SsTable::debug_text() const {
  std::string out = "SsTable { data: " + std::to_string(data_.size()) +
                    " bytes, first_key: " + debug_bytes(first_key_) +
                    ", last_key: " + debug_bytes(last_key_) + ", meta: [";
  for (size_t i = 0; i < meta_.size(); ++i) {
    if (i > 0) out += ", ";
    out += kv::debug_text(meta_[i]);
  }
  out += "], meta_offset: " + std::to_string(meta_offset_) +
         ", block_cache: " + std::to_string(block_cache_->weight()) + " bytes cached }";
  return out;
}

}  // namespace quom::kv
