// GcStore: the state of a shallow document at the start of its history (its shallow root): the
// root's frontiers, the bytes the state was imported from, and an InnerStore decoded from them
// behind a mutex of its own. The history cache reads it through the ShallowRootStore callbacks it
// fills; the list and rich-text diff calculators through store().
//
//   auto gc = std::make_shared<GcStore>(start, bytes, std::move(decoded_inner), peer);
//   history_cache.set_shallow_root_state(GcStore::shallow_root_store(gc));
//   auto inner = gc->store().lock();   // InnerStore::get_mut, ContainerWrapper::decode_state
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "quom-common/id.h"
#include "quom-internal/history_cache/shallow_root_store.h"
#include "quom-internal/state/container_store/inner_store.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/version/frontiers.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom {

// The document's peer id, shared by its stores and read atomically at each use.
using PeerCell = std::shared_ptr<std::atomic<PeerID>>;

class GcStore;
class VersionVector;

// The shallow root state without the containers nothing reaches any more.
struct PrunedRootState {
  // The keys removed from the shallow root state.
  std::vector<Bytes> removed_keys;
  // The pruned state: an exported key-value store with the key "fr".
  kv::SharedBytes bytes;

  // The pruned root state of `shallow`, computed on its first call only (concurrent first callers
  // wait) and kept, also when it is none. The computation decodes the saved bytes into a scratch
  // document state of its own and removes the stored containers below `vv` that no walk from the
  // stored roots reaches and that are not alive. None when nothing is to be removed, and when any
  // step fails: the caller then writes the saved bytes unchanged, which loses nothing.
  // Defined in state/pruned_root_state.cc.
  static const std::optional<PrunedRootState>& get_or_compute(GcStore& shallow,
                                                              const VersionVector& vv);
};

class GcStore {
 public:
  GcStore(Frontiers shallow_frontiers, kv::SharedBytes bytes, InnerStore store, PeerCell peer);
  GcStore(const GcStore&) = delete;
  GcStore& operator=(const GcStore&) = delete;

  const Frontiers& shallow_frontiers() const { return shallow_frontiers_; }
  // The shallow root state as it was imported.
  const kv::SharedBytes& bytes() const { return bytes_; }
  sync::Mutex<InnerStore>& store() { return store_; }

  // The pruned root state: `compute` runs on the first call only, and its answer (also none) is
  // kept; concurrent first callers wait for it.
  const std::optional<PrunedRootState>& pruned_root_state(
      const std::function<std::optional<PrunedRootState>()>& compute);

  // The callbacks through which the history cache reads this store: the stored keys in a range,
  // the resident containers, and a container's state decoded for change (so that the next flush
  // writes it) in the cache's shapes.
  static SharedShallowRootStore shallow_root_store(std::shared_ptr<GcStore> self);

 private:
  std::optional<Result<ShallowContainerState, QuomError>> decode_state(ContainerIdx idx);

  Frontiers shallow_frontiers_;
  kv::SharedBytes bytes_;
  sync::Mutex<InnerStore> store_;
  PeerCell peer_;
  std::once_flag pruned_once_;
  std::optional<PrunedRootState> pruned_;
};

}  // namespace quom
