// InnerStore: the containers of one document (or of its shallow root) as slots of wrappers over
// the key-value store of their stored entries, with a bounded cache of decoded values.
//
//   InnerStore store(arena, config);                    // load level 2: nothing stored yet
//   auto fr = QUOM_TRY(store.decode(snapshot_state));   // stored entries, none decoded
//   ContainerWrapper* w = store.get_mut(idx);           // header read on first use
//   QUOM_TRY(store.flush());                            // changed containers written back
//   kv::SharedBytes out = store.kv().export_all();
//
// A slot holds a wrapper of the kind its index names, or nothing while the container stays only
// stored; a wrapper of another kind counts as nothing. A wrapper only moves forward (stored
// bytes, decoded value, full state); only the value cache moves a flushed decoded value back to
// absent. Wrappers live behind stable pointers: a reference stays valid until the wrapper is
// dropped (eviction, decode).
//
// No lock of its own: the caller serialises calls (the document state's lock, or the shallow
// store's mutex). The key-value store guards itself and is shared with the parent resolver that
// decode installs in the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/utils/kv_wrapper.h"
#include "quom-internal/version/frontiers.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom {

// How much of the key-value store the arena and the slots know.
enum class LoadLevel : uint8_t {
  kNone = 0,   // nothing: a store just decoded
  kRoots = 1,  // every stored root container is registered in the arena
  kAll = 2,    // every stored container is loaded into a slot
};

class InnerStore {
 public:
  // Empty: no slots, an empty memory store, load level kAll.
  InnerStore(SharedArena arena, Configure config);
  InnerStore(InnerStore&&) = default;
  InnerStore& operator=(InnerStore&&) = default;

  // The wrapper in the slot of `idx`; when the slot is empty, one built from the stored entry
  // (header only) is put there. None when the container is neither resident nor stored.
  // REQUIRES: `idx` is registered. A stored entry whose header does not read stops the process.
  ContainerWrapper* get_mut(ContainerIdx idx);
  // The slot's wrapper of `idx`'s kind, loading nothing.
  ContainerWrapper* resident(ContainerIdx idx) {
    const uint32_t i = idx.to_index();
    if (i >= slots_.size() || slots_[i] == nullptr) return nullptr;
    ContainerWrapper* w = slots_[i].get();
    return w->kind() == idx.get_type() ? w : nullptr;
  }
  const ContainerWrapper* resident(ContainerIdx idx) const {
    return const_cast<InnerStore*>(this)->resident(idx);
  }
  // Puts `wrapper` into the slot of `idx` (growing the slots as needed); returns the wrapper that
  // was there. The new wrapper takes over the old one's value-cache marks.
  std::optional<ContainerWrapper> insert_entry(ContainerIdx idx, ContainerWrapper wrapper);
  // Empties the slot of `idx`; the next access reloads the stored entry, if any.
  void remove_entry(ContainerIdx idx);

  // Notes a read of `idx`'s decoded value: a wrapper that is resident, flushed, without state and
  // with a decoded value is queued (once) and marked recently used; then the cache is trimmed.
  void track_value_cache(ContainerIdx idx);
  // Drops decoded values while more are queued than the configured limit, giving each recently
  // used one a second chance first. The limit is read now.
  void trim_value_cache();

  // Writes every changed container to the key-value store, and removes the entries of deleted
  // root containers whose value is cleared. A container whose key the key-value store cannot keep,
  // or whose written entry would fail the load check of entry_check.h (without the history),
  // stays changed (and resident); the first such refusal is returned after the rest is written.
  // Changed text states of `keep_texts_from` entity units or more are left changed and unwritten,
  // for a caller that copies them in memory (a fork): encoding a long text and checking its entry
  // costs far more than copying its rope.
  Result<void, QuomError> flush(size_t keep_texts_from = std::numeric_limits<size_t>::max());

  // Loads an exported key-value store into this store, whose key-value store must be empty
  // (stops the process otherwise). Removes "fr" and returns the frontiers it held (none without
  // it). Every other entry is checked whole (entry_check.h), against the history's `covered`
  // version and its `tree_moves` when given, unless `check` is false, which only bytes this process
  // has just written from a live store may pass. Installs the parent resolver in the arena, empties
  // the slots and the value cache, and sets the load level to kNone. Errors: DecodeError with the
  // store's message when the bytes do not import, the frontiers' error, or the first entry that
  // fails the check. On error the caller drops the store.
  Result<std::optional<Frontiers>, QuomError> decode(kv::SharedBytes bytes,
                                                     const VersionVector* covered = nullptr,
                                                     const TreeMoveLookup* tree_moves = nullptr,
                                                     bool check = true);

  // Takes `kv`, a copy of a live store's entries that this process wrote (a fork's), in place of
  // this store's empty key-value store, as decode takes bytes with `check` false and no "fr"
  // entry. REQUIRES: this store's key-value store is empty (stops the process otherwise).
  void take_live_copy(KvWrapper kv);

  // Makes every stored container resident (header only), registering its id in the arena; a
  // resident wrapper stays as it is. Nothing to do at load level kAll when nothing was evicted.
  void load_all();

  // Calls f(ContainerIdx, ContainerWrapper&) for every resident wrapper in index order.
  template <class F>
  void iter_all_containers_mut(F&& f) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (ContainerWrapper* w = slots_[i].get()) {
        f(ContainerIdx::from_index_and_type(static_cast<uint32_t>(i), w->kind()), *w);
      }
    }
  }
  // The indexes of the resident wrappers, in index order.
  std::vector<ContainerIdx> resident_containers() const;

  KvWrapper& kv() { return *kv_; }
  const KvWrapper& kv() const { return *kv_; }
  const SharedArena& arena() const { return arena_; }
  const Configure& config() const { return config_; }
  LoadLevel load_level() const { return load_level_; }
  // For the retention-root scan, which registers every stored root.
  void set_load_level(LoadLevel level) { load_level_ = level; }
  bool evicted() const { return evicted_; }
  // The queued indexes, front first. For tests.
  const std::deque<ContainerIdx>& value_cache_queue() const { return queue_; }

 private:
  // Whether the value cache may drop this wrapper.
  static bool cache_eligible(const ContainerWrapper& w);
  // The end of decode and take_live_copy: the arena's parent resolver over this key-value store,
  // no slots, nothing queued, load level kNone.
  void start_from_stored();
  // The stored entry of a registered container; none when it is not stored.
  std::optional<kv::SharedBytes> stored_entry(ContainerIdx idx) const;

  std::vector<std::unique_ptr<ContainerWrapper>> slots_;
  std::deque<ContainerIdx> queue_;
  SharedArena arena_;
  std::shared_ptr<KvWrapper> kv_;
  Configure config_;
  bool evicted_ = false;
  LoadLevel load_level_ = LoadLevel::kAll;
};

// The id of a registered container; an unregistered index stops the process.
ContainerID registered_id(const SharedArena& arena, ContainerIdx idx);
// The wrapper of the stored entry `bytes`, header only; an unreadable header stops the process.
ContainerWrapper wrapper_from_stored(kv::SharedBytes bytes);

}  // namespace quom
