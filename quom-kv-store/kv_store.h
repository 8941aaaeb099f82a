// KvStore: the engine's sorted byte-key, byte-value store.
//
// Keys are non-empty byte strings ordered byte-wise; values are shared byte strings, and an empty
// value marks a key deleted, so readers never see one. The store is not synchronised: every user
// reaches it through a lock held for the whole operation, a scan included. MemKvStore
// (mem_store.h) is the one implementation.
//
//   std::unique_ptr<KvStore> store = std::make_unique<MemKvStore>();
//   QUOM_TRY(store->set(key, SharedBytes::copy_of("v")));
//   auto scan = store->scan(Bound::unbounded(), Bound::unbounded());
//   while (std::optional<KvEntry> e = scan->next()) use(e->key, e->value);
//   SharedBytes table = store->export_all();
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-kv-store/kv_types.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom::kv {

// A double-ended scan: ascending from the front, descending from the back, each entry once.
class KvIterator {
 public:
  virtual ~KvIterator() = default;
  virtual std::optional<KvEntry> next() = 0;
  virtual std::optional<KvEntry> next_back() = 0;
};

class KvStore {
 public:
  virtual ~KvStore() = default;

  virtual std::string debug_text() const = 0;
  // The key's value in the newest layer that holds it; none when absent or deleted.
  virtual std::optional<SharedBytes> get(BytesView key) const = 0;
  // An empty value marks the key deleted. A key the store cannot keep (empty, or longer than
  // 65,535 bytes) is ArgErr and changes nothing.
  virtual Result<void, QuomError> set(BytesView key, SharedBytes value) = 0;
  // Writes `value` only when the current value equals `expected` (none: absent or deleted), and
  // tells whether it did; a key the store cannot keep is ArgErr, as for set.
  virtual Result<bool, QuomError> compare_and_swap(BytesView key, std::optional<BytesView> expected,
                                                   SharedBytes value) = 0;
  // Marks the key deleted; returns the value it had.
  virtual std::optional<SharedBytes> remove(BytesView key) = 0;
  virtual bool contains_key(BytesView key) const = 0;
  // The live entries between the bounds. The iterator borrows the store. REQUIRES: `start` does
  // not lie after `end`.
  virtual std::unique_ptr<KvIterator> scan(const Bound& start, const Bound& end) const = 0;
  // Number of live keys; walks the whole store.
  virtual size_t len() const = 0;
  virtual bool is_empty() const = 0;
  // Memtable keys and values plus the byte length of every table.
  virtual size_t size() const = 0;
  // The whole live content as one sorted table; the store is compacted into it. Empty when no
  // live entry is left.
  virtual SharedBytes export_all() = 0;
  // Adds a sorted table as the newest table layer, verifying every block checksum. On failure the
  // error's message is returned and the store is unchanged.
  virtual Result<void, std::string> import_all(SharedBytes bytes) = 0;
  // The same without the block checksums.
  virtual Result<void, std::string> import_all_unchecked(SharedBytes bytes) = 0;
  // An independent copy with the same content and settings; the tables' bytes are shared.
  virtual std::unique_ptr<KvStore> clone_store() const = 0;
  // The first table block that failed to decode, if any. Reads meet such a block as holding
  // nothing; callers that got "absent" where data should be ask here and report it.
  virtual std::optional<QuomError> corrupt_block_error() const = 0;
};

}  // namespace quom::kv
