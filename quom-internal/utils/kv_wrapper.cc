#include "quom-internal/utils/kv_wrapper.h"

#include <functional>

#include "quom-kv-store/mem_store.h"

namespace quom {
namespace {

using kv::Bound;

// Calls `visit(entry)` for every live entry of `store`, ascending.
template <class F>
void for_each_entry(const kv::KvStore& store, F&& visit) {
  auto it = store.scan(Bound::unbounded(), Bound::unbounded());
  while (std::optional<kv::KvEntry> e = it->next()) visit(*e);
}

}  // namespace

KvWrapper KvWrapper::new_mem() {
  return KvWrapper(std::make_unique<kv::MemKvStore>(kv::MemKvStore::kDefaultBlockSize,
                                                    kv::CompressionType::kLz4,
                                                    /*should_encode_none=*/false));
}

KvWrapper::KvWrapper(std::unique_ptr<kv::KvStore> store) : shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
}

std::optional<kv::SharedBytes> KvWrapper::get(BytesView key) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->get(key);
}

Result<void, QuomError> KvWrapper::insert(BytesView key, kv::SharedBytes value) {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->set(key, std::move(value));
}

Result<void, QuomError> KvWrapper::insert_many(
    std::vector<std::pair<Bytes, kv::SharedBytes>> entries) {
  std::lock_guard lock(shared_->mutex);
  Result<void, QuomError> first{};
  for (auto& [key, value] : entries) {
    auto r = shared_->store->set(key, std::move(value));
    if (!r.ok() && first.ok()) first = std::move(r);
  }
  return first;
}

bool KvWrapper::contains_key(BytesView key) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->contains_key(key);
}

std::optional<kv::SharedBytes> KvWrapper::remove(BytesView key) {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->remove(key);
}

bool KvWrapper::is_empty() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->is_empty();
}

std::set<Bytes> KvWrapper::keys() const {
  std::lock_guard lock(shared_->mutex);
  std::set<Bytes> out;
  for_each_entry(*shared_->store, [&](kv::KvEntry& e) { out.insert(out.end(), std::move(e.key)); });
  return out;
}

std::vector<Bytes> KvWrapper::keys_in(BytesView start, BytesView end) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<Bytes> out;
  auto it = shared_->store->scan(Bound::included(start), Bound::excluded(end));
  while (std::optional<kv::KvEntry> e = it->next()) out.push_back(std::move(e->key));
  return out;
}

std::vector<kv::KvEntry> KvWrapper::scan_all_entries() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<kv::KvEntry> out;
  for_each_entry(*shared_->store, [&](kv::KvEntry& e) { out.push_back(std::move(e)); });
  return out;
}

kv::SharedBytes KvWrapper::export_all() {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->export_all();
}

Result<void, std::string> KvWrapper::import(kv::SharedBytes bytes) {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->import_all(std::move(bytes));
}

void KvWrapper::remove_same(const KvWrapper& other) {
  if (shared_ == other.shared_) {
    std::lock_guard lock(shared_->mutex);
    std::vector<Bytes> keys;
    for_each_entry(*shared_->store, [&](kv::KvEntry& e) { keys.push_back(std::move(e.key)); });
    for (const Bytes& key : keys) shared_->store->remove(key);
    return;
  }
  // One order for every pair of stores, whichever handle the call is made on.
  bool this_first = std::less<const Shared*>()(shared_.get(), other.shared_.get());
  std::unique_lock first(this_first ? shared_->mutex : other.shared_->mutex);
  std::unique_lock second(this_first ? other.shared_->mutex : shared_->mutex);
  kv::KvStore& mine = *shared_->store;
  for_each_entry(*other.shared_->store, [&](kv::KvEntry& e) {
    std::optional<kv::SharedBytes> current = mine.get(e.key);
    if (current && *current == e.value) mine.remove(e.key);
  });
}

void KvWrapper::retain_keys(const std::set<Bytes>& keys) {
  std::lock_guard lock(shared_->mutex);
  std::set<Bytes> doomed;
  for_each_entry(*shared_->store, [&](kv::KvEntry& e) {
    if (!keys.contains(e.key)) doomed.insert(doomed.end(), std::move(e.key));
  });
  for (const Bytes& key : doomed) shared_->store->remove(key);
}

KvWrapper KvWrapper::clone() const {
  std::lock_guard lock(shared_->mutex);
  return KvWrapper(shared_->store->clone_store());
}

std::optional<QuomError> KvWrapper::corrupt_block_error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->store->corrupt_block_error();
}

}  // namespace quom
