// KvWrapper: the handle through which the document state and the snapshot code use a store.
//
// It owns one store behind one mutex; every operation holds the lock for its whole run, scans
// included, so no caller sees a half-done write or keeps an iterator past the lock. `clone` makes
// an independent copy of the store, not a second handle to the same one, so a handle is not
// copyable, only movable.
//
//   KvWrapper kv = KvWrapper::new_mem();
//   QUOM_TRY(kv.insert(as_bytes("k"), SharedBytes::copy_of("v")));
//   SharedBytes table = kv.export_all();
//   KvWrapper copy = kv.clone();      // evolves on its own from here
//
// `is_empty`, `keys`, `scan_all_entries`, `retain_keys` and `remove_same` walk the whole store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-kv-store/kv_store.h"

namespace quom {

class KvWrapper {
 public:
  // Over a new memory store: block size 4096, LZ4, deletion marks not exported.
  static KvWrapper new_mem();
  explicit KvWrapper(std::unique_ptr<kv::KvStore> store);
  KvWrapper(KvWrapper&&) = default;
  KvWrapper& operator=(KvWrapper&&) = default;

  std::optional<kv::SharedBytes> get(BytesView key) const;
  // The store's `set`: an empty value deletes the key; a key no store can keep is ArgErr.
  Result<void, QuomError> insert(BytesView key, kv::SharedBytes value);
  // Sets every pair in order under one acquisition of the lock. A pair the store refuses (see
  // insert) is skipped and the first refusal returned once the others are written.
  Result<void, QuomError> insert_many(std::vector<std::pair<Bytes, kv::SharedBytes>> entries);
  bool contains_key(BytesView key) const;
  // Deletes the key; returns the value it had.
  std::optional<kv::SharedBytes> remove(BytesView key);
  bool is_empty() const;
  // Every live key, copied, ascending.
  std::set<Bytes> keys() const;
  // The live keys in [start, end), copied, ascending. REQUIRES: start <= end.
  std::vector<Bytes> keys_in(BytesView start, BytesView end) const;
  // Every live entry, ascending.
  std::vector<kv::KvEntry> scan_all_entries() const;
  // The store's `export_all` (named so because `export` is a keyword); compacts the store.
  kv::SharedBytes export_all();
  // The store's `import_all`, with block checksums verified; on failure the store is unchanged.
  Result<void, std::string> import(kv::SharedBytes bytes);
  // Removes every entry whose value equals `other`'s value for the same key; with itself, every
  // entry. The two locks are taken in one fixed order, so calls in opposite directions on two
  // threads cannot deadlock.
  void remove_same(const KvWrapper& other);
  // Removes every live key not in `keys`.
  void retain_keys(const std::set<Bytes>& keys);
  // A handle over an independent copy of the store.
  KvWrapper clone() const;
  // The store's first undecodable block, for callers that read "absent" where data should be.
  std::optional<QuomError> corrupt_block_error() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::unique_ptr<kv::KvStore> store;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace quom
