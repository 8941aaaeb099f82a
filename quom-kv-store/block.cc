// Writes and decodes the block layout described in block.h.
#include "quom-kv-store/block.h"

#include <algorithm>

#include "base/byte_writer.h"
#include "quom-kv-store/format.h"

namespace quom::kv {
namespace {

uint16_t load_u16_le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

QuomError invalid_bytes() {
  return QuomError::DecodeError{"Invalid bytes"};
}

// Bytes taken from the first key. A key that agrees with the first key over the whole of the
// shorter one (within 255 bytes) gets 0 and is stored whole: readers of this format expect that.
size_t shared_prefix(BytesView key, BytesView first) {
  size_t m = std::min(key.size(), first.size());
  size_t i = 0;
  while (true) {
    if (i == kMaxSharedPrefix) return kMaxSharedPrefix;
    if (key[i] != first[i]) return i;
    ++i;
    if (i == m) return 0;
  }
}

// Checks the entries of a decoded normal block (entry 0 needs no check: it is its value).
bool entries_are_valid(const NormalBlock& b) {
  const std::vector<uint16_t>& offsets = b.offsets;
  size_t n = offsets.size();
  size_t d = b.data.size();
  if (offsets[0] != 0) return false;
  if (n > 1 && d < offsets[1]) return false;
  Bytes prev = b.first_key;
  Bytes key;
  for (size_t i = 1; i < n; ++i) {
    size_t start = offsets[i];
    size_t end = i + 1 < n ? offsets[i + 1] : d;
    if (start < offsets[i - 1] || start > end || end > d || end < start + 3) return false;
    size_t shared = b.data[start];
    size_t s = load_u16_le(b.data.data() + start + 1);
    if (shared > b.first_key.size() || start + 3 + s > end) return false;
    key.assign(b.first_key.begin(), b.first_key.begin() + static_cast<ptrdiff_t>(shared));
    key.insert(key.end(), b.data.data() + start + 3, b.data.data() + start + 3 + s);
    if (key.empty() || compare_bytes(key, prev) <= 0) return false;
    prev.swap(key);
  }
  return true;
}

// LZ4 writes a match of up to 255 more bytes per input byte, plus a frame's own header.
size_t large_body_limit(size_t stored_len) {
  constexpr size_t kMaxExpansion = 255;
  constexpr size_t kSlack = 4096;
  if (stored_len > (kMaxLargeBodySize - kSlack) / kMaxExpansion) return kMaxLargeBodySize;
  return stored_len * kMaxExpansion + kSlack;
}

}  // namespace

NormalBlock::Entry NormalBlock::entry(size_t i) const {
  size_t end = i + 1 < offsets.size() ? offsets[i + 1] : data.size();
  if (i == 0) return {first_key.size(), {}, 0, end};
  size_t start = offsets[i];
  size_t s = load_u16_le(data.data() + start + 1);
  return {data[start], data.view().subspan(start + 3, s), start + 3 + s, end};
}

Bytes NormalBlock::key_at(size_t i) const {
  Entry e = entry(i);
  Bytes key(first_key.begin(), first_key.begin() + static_cast<ptrdiff_t>(e.shared));
  key.insert(key.end(), e.suffix.begin(), e.suffix.end());
  return key;
}

int NormalBlock::compare_key(size_t i, BytesView key) const {
  Entry e = entry(i);
  BytesView prefix = BytesView(first_key).first(e.shared);
  size_t n = std::min(prefix.size(), key.size());
  int c = compare_bytes(prefix, key.first(n));
  if (c != 0 || n < prefix.size()) return c != 0 ? c : 1;
  return compare_bytes(e.suffix, key.subspan(n));
}

Result<Block, QuomError> Block::decode(SharedBytes stored, bool is_large,
                                       CompressionType compression, BytesView first_key) {
  if (first_key.empty() || stored.size() < 4) return err(invalid_bytes());
  SharedBytes body;
  if (compression == CompressionType::kNone) {
    body = stored.slice(0, stored.size() - 4);
  } else {
    Bytes decoded;
    QUOM_TRY(decompress(decoded, stored.view().first(stored.size() - 4), compression,
                        is_large ? large_body_limit(stored.size()) : kMaxNormalBodySize));
    body = SharedBytes(std::move(decoded));
  }

  std::optional<Block> block;
  if (is_large) {
    block.emplace(LargeBlock{std::move(body), Bytes(first_key.begin(), first_key.end())});
  } else {
    size_t len = body.size();
    if (len < 2) return err(invalid_bytes());
    size_t n = load_u16_le(body.data() + len - 2);
    if (n < 1 || len < 2 * n + 2) return err(invalid_bytes());
    size_t d = len - 2 * n - 2;
    if (d > kMaxDataSize) return err(invalid_bytes());
    NormalBlock normal;
    normal.offsets.resize(n);
    for (size_t i = 0; i < n; ++i) normal.offsets[i] = load_u16_le(body.data() + d + 2 * i);
    normal.data = body.slice(0, d);
    normal.first_key.assign(first_key.begin(), first_key.end());
    if (!entries_are_valid(normal)) return err(invalid_bytes());
    block.emplace(std::move(normal));
  }
  block->stored_ = StoredBytes{std::move(stored), compression};
  return std::move(*block);
}

const std::shared_ptr<const Block>& Block::empty() {
  static const std::shared_ptr<const Block> empty = std::make_shared<Block>(NormalBlock{});
  return empty;
}

size_t Block::len() const {
  if (const NormalBlock* n = normal()) return n->offsets.size();
  return 1;
}

size_t Block::data_len() const {
  if (const NormalBlock* n = normal()) return n->data.size();
  return large()->value.size();
}

BytesView Block::first_key() const {
  if (const NormalBlock* n = normal()) return n->first_key;
  return large()->key;
}

Bytes Block::last_key() const {
  if (const LargeBlock* l = large()) return l->key;
  const NormalBlock& n = *normal();
  if (n.offsets.size() <= 1) return n.offsets.empty() ? Bytes{} : n.first_key;
  return n.key_at(n.offsets.size() - 1);
}

bool Block::has_empty_value() const {
  if (const LargeBlock* l = large()) return l->value.empty();
  const NormalBlock& n = *normal();
  for (size_t i = 0; i < n.offsets.size(); ++i) {
    NormalBlock::Entry e = n.entry(i);
    if (e.value_begin == e.value_end) return true;
  }
  return false;
}

CompressionType Block::encode(Bytes& out, CompressionType compression) const {
  if (stored_ && stored_->compression == compression) {
    out.insert(out.end(), stored_->bytes.data(), stored_->bytes.data() + stored_->bytes.size());
    return compression;
  }
  Bytes normal_body;
  BytesView body;
  if (const LargeBlock* l = large()) {
    body = l->value;
  } else {
    const NormalBlock& n = *normal();
    ByteWriter w(Bytes(n.data.data(), n.data.data() + n.data.size()));
    for (uint16_t offset : n.offsets) w.u16_le(offset);
    w.u16_le(static_cast<uint16_t>(n.offsets.size()));
    normal_body = w.take();
    body = normal_body;
  }

  size_t start = out.size();
  CompressionType used = compression;
  compress(out, body, compression);
  if (compression == CompressionType::kLz4 && out.size() - start > body.size()) {
    out.resize(start);
    out.insert(out.end(), body.begin(), body.end());
    used = CompressionType::kNone;
  }
  uint32_t sum = checksum(BytesView(out).subspan(start));
  ByteWriter trailer;
  trailer.u32_le(sum);
  out.insert(out.end(), trailer.bytes().begin(), trailer.bytes().end());
  return used;
}

bool BlockBuilder::add(BytesView key, BytesView value) {
  if (key.empty()) return false;
  if (first_key_.empty()) {
    first_key_.assign(key.begin(), key.end());
    if (value.size() > block_size_ || value.size() > kMaxDataSize) {
      is_large_ = true;
    } else {
      offsets_.push_back(0);
    }
    data_.assign(value.begin(), value.end());
    return true;
  }
  if (is_large_ || offsets_.size() >= kMaxEntries) return false;
  size_t shared = shared_prefix(key, first_key_);
  size_t s = key.size() - shared;
  if (data_.size() + 3 + s + value.size() > kMaxDataSize) return false;
  // The 6 stands for the entry count and the checksum; the new entry's offset is not counted.
  size_t estimate = data_.size() + s + value.size() + 3 + 2 * offsets_.size() + 6;
  if (estimate > block_size_) return false;

  offsets_.push_back(static_cast<uint16_t>(data_.size()));
  data_.push_back(static_cast<uint8_t>(shared));
  data_.push_back(static_cast<uint8_t>(s));
  data_.push_back(static_cast<uint8_t>(s >> 8));
  data_.insert(data_.end(), key.begin() + static_cast<ptrdiff_t>(shared), key.end());
  data_.insert(data_.end(), value.begin(), value.end());
  return true;
}

Block BlockBuilder::build() && {
  if (is_large_) return Block(LargeBlock{SharedBytes(std::move(data_)), std::move(first_key_)});
  return Block(
      NormalBlock{std::move(offsets_), SharedBytes(std::move(data_)), std::move(first_key_)});
}

}  // namespace quom::kv
