#include "quom-kv-store/mem_store.h"

#include "quom-kv-store/block_iter.h"
#include "quom-kv-store/format.h"
#include "quom-kv-store/sstable_builder.h"
#include "quom-kv-store/sstable_iter.h"

namespace quom::kv {
namespace {

// A key no table could hold: empty, or longer than its u16 length allows.
Result<void, QuomError> check_storable_key(BytesView key) {
  if (key.empty()) return err(QuomError::ArgErr{"the key is empty"});
  if (key.size() > kMaxKeySize) {
    return err(
        QuomError::ArgErr{"the key is longer than " + std::to_string(kMaxKeySize) + " bytes"});
  }
  return {};
}

}  // namespace

MemKvStore::MemKvStore(size_t block_size, CompressionType compression_type, bool should_encode_none)
    : block_size_(block_size),
      compression_type_(compression_type),
      should_encode_none_(should_encode_none),
      failures_(std::make_shared<BlockFailureLog>()) {}

std::string MemKvStore::debug_text() const {
  std::string out = "MemKvStore { mem_table: {";
  bool first = true;
  for (const auto& [key, value] : mem_table_) {
    if (!first) out += ", ";
    first = false;
    out += debug_bytes(key) + ": " + debug_bytes(value);
  }
  out += "}, ss_table: [";
  for (size_t i = 0; i < ss_table_.size(); ++i) {
    if (i > 0) out += ", ";
    out += ss_table_[i].debug_text();
  }
  out += "], block_size: " + std::to_string(block_size_) +
         ", compression_type: " + std::string(kv::debug_text(compression_type_)) +
         ", should_encode_none: " + (should_encode_none_ ? "true" : "false") + " }";
  return out;
}

std::optional<SharedBytes> MemKvStore::get(BytesView key) const {
  if (auto it = mem_table_.find(key); it != mem_table_.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
    if (std::optional<SharedBytes> v = t->get(key)) {
      if (v->empty()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

bool MemKvStore::contains_key(BytesView key) const {
  if (key.empty()) return false;
  return get(key).has_value();
}

void MemKvStore::put(BytesView key, SharedBytes value) {
  if (auto it = mem_table_.find(key); it != mem_table_.end()) {
    it->second = std::move(value);
  } else {
    mem_table_.emplace(Bytes(key.begin(), key.end()), std::move(value));
  }
}

Result<void, QuomError> MemKvStore::set(BytesView key, SharedBytes value) {
  QUOM_TRY(check_storable_key(key));
  put(key, std::move(value));
  return {};
}

std::optional<SharedBytes> MemKvStore::remove(BytesView key) {
  std::optional<SharedBytes> old = get(key);
  if (check_storable_key(key).ok()) put(key, SharedBytes());
  return old;
}

Result<bool, QuomError> MemKvStore::compare_and_swap(BytesView key,
                                                     std::optional<BytesView> expected,
                                                     SharedBytes value) {
  QUOM_TRY(check_storable_key(key));
  std::optional<SharedBytes> current = get(key);
  bool matches = current ? expected && bytes_equal(*current, *expected) : !expected;
  if (matches) put(key, std::move(value));
  return matches;
}

std::unique_ptr<MemStoreIterator> MemKvStore::scan_layers(const Bound& start, const Bound& end,
                                                          bool filter_empty) const {
  std::vector<SsTableIter> tables;
  auto lo = mem_table_.end();
  auto hi = mem_table_.end();
  if (!is_empty_range(start, end)) {
    lo = start.is_unbounded()  ? mem_table_.begin()
         : start.is_excluded() ? mem_table_.upper_bound(start.key)
                               : mem_table_.lower_bound(start.key);
    hi = end.is_unbounded()  ? mem_table_.end()
         : end.is_excluded() ? mem_table_.lower_bound(end.key)
                             : mem_table_.upper_bound(end.key);
    tables.reserve(ss_table_.size());
    for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
      tables.push_back(SsTableIter::new_scan(*t, start, end));
    }
  }
  return std::make_unique<MemStoreIterator>(lo, hi, MergeIterator(std::move(tables)), filter_empty);
}

std::unique_ptr<KvIterator> MemKvStore::scan(const Bound& start, const Bound& end) const {
  return scan_layers(start, end, /*filter_empty=*/true);
}

size_t MemKvStore::len() const {
  auto it = scan(Bound::unbounded(), Bound::unbounded());
  size_t n = 0;
  while (it->next()) ++n;
  return n;
}

bool MemKvStore::is_empty() const {
  return !scan(Bound::unbounded(), Bound::unbounded())->next().has_value();
}

size_t MemKvStore::size() const {
  size_t n = 0;
  for (const auto& [key, value] : mem_table_) n += key.size() + value.size();
  for (const SsTable& t : ss_table_) n += t.data().size();
  return n;
}

void MemKvStore::export_with_encoded_block(SsTableBuilder& builder) const {
  auto mem = mem_table_.begin();
  SsTableIter scan = SsTableIter::new_scan(ss_table_[0], Bound::unbounded(), Bound::unbounded());
  while (mem != mem_table_.end()) {
    if (!scan.has_next()) {
      builder.add(mem->first, mem->second);
      ++mem;
      continue;
    }
    std::shared_ptr<const Block> block = scan.front_block();
    if (compare_bytes(block->last_key(), mem->first) < 0) {
      builder.add_new_block(block);
      scan.next_block();
      continue;
    }
    if (compare_bytes(block->first_key(), mem->first) > 0) {
      builder.add(mem->first, mem->second);
      ++mem;
      continue;
    }
    BlockIter entries(block);
    while (entries.has_next() && mem != mem_table_.end()) {
      int c = compare_bytes(mem->first, entries.next_key());
      if (c < 0) {
        builder.add(mem->first, mem->second);
        ++mem;
      } else if (c > 0) {
        std::optional<KvEntry> e = entries.next();
        builder.add(e->key, e->value);
      } else {
        std::optional<KvEntry> e = entries.next();
        builder.add(e->key, mem->second);
        ++mem;
      }
    }
    while (std::optional<KvEntry> e = entries.next()) builder.add(e->key, e->value);
    scan.next_block();
  }
  while (scan.has_next()) {
    builder.add_new_block(scan.front_block());
    scan.next_block();
  }
}

SharedBytes MemKvStore::export_all() {
  if (mem_table_.empty() && ss_table_.size() == 1 && ss_table_[0].checksums_verified()) {
    return ss_table_[0].data();
  }
  const uint64_t failures_before = failures_->count();
  SsTableBuilder builder(block_size_, compression_type_, should_encode_none_);
  if (ss_table_.size() == 1) {
    export_with_encoded_block(builder);
  } else {
    auto it = scan_layers(Bound::unbounded(), Bound::unbounded(), /*filter_empty=*/false);
    while (std::optional<KvEntry> e = it->next()) builder.add(e->key, e->value);
  }
  if (builder.is_empty()) return {};
  SsTable table = std::move(builder).build();
  SharedBytes bytes = table.data();
  // A block that could not be decoded contributed nothing: keep every layer rather than replace
  // them with a table that lacks its entries.
  if (failures_->count() != failures_before) return bytes;
  table.set_failure_log(failures_);
  mem_table_.clear();
  ss_table_.clear();
  ss_table_.push_back(std::move(table));
  return bytes;
}

Result<void, std::string> MemKvStore::import_table(SharedBytes bytes, bool check_checksum) {
  if (bytes.empty()) return {};
  auto table = SsTable::import_all_with(std::move(bytes), check_checksum);
  if (!table.ok()) return err(to_string(table.error()));
  table->set_failure_log(failures_);
  ss_table_.push_back(std::move(*table));
  return {};
}

Result<void, std::string> MemKvStore::import_all(SharedBytes bytes) {
  return import_table(std::move(bytes), /*check_checksum=*/true);
}

Result<void, std::string> MemKvStore::import_all_unchecked(SharedBytes bytes) {
  return import_table(std::move(bytes), /*check_checksum=*/false);
}

std::unique_ptr<KvStore> MemKvStore::clone_store() const {
  auto copy = std::make_unique<MemKvStore>(block_size_, compression_type_, should_encode_none_);
  copy->mem_table_ = mem_table_;
  copy->ss_table_.reserve(ss_table_.size());
  for (const SsTable& t : ss_table_) {
    copy->ss_table_.push_back(t.clone());
    copy->ss_table_.back().set_failure_log(copy->failures_);
  }
  return copy;
}

std::optional<QuomError> MemKvStore::corrupt_block_error() const {
  return failures_->first();
}

}  // namespace quom::kv
