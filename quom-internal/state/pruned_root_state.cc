// The pruned shallow root state: the shallow store's saved state without the stored containers
// that nothing reaches any more, computed once per shallow store on a scratch document state.
#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/shallow_snapshot.h"

namespace quom {
namespace {

Result<std::optional<PrunedRootState>, QuomError> compute_pruned(const GcStore& shallow,
                                                                 const VersionVector& vv) {
  // A document state of its own, so that the document being exported is not touched. It makes
  // no ops, so its peer and document reference are never used.
  DocState scratch(SharedArena(), Configure(), std::make_shared<std::atomic<PeerID>>(0), {});
  InnerStore& inner = scratch.store.inner();
  QUOM_TRY(inner.decode(shallow.bytes()));
  std::vector<Bytes> unreached = QUOM_TRY(scratch.unreached_stored_containers(vv));
  if (unreached.empty()) return std::optional<PrunedRootState>();

  const SharedAliveSet alive = QUOM_TRY(scratch.ensure_all_alive_containers());
  const std::set<Bytes> alive_keys =
      shallow_snapshot::alive_indices_to_bytes(scratch.arena, *alive);
  std::erase_if(unreached, [&](const Bytes& key) { return alive_keys.contains(key); });
  if (unreached.empty()) return std::optional<PrunedRootState>();

  KvWrapper& kv = inner.kv();
  for (const Bytes& key : unreached) kv.remove(key);
  QUOM_TRY(
      kv.insert(as_bytes(kFrontiersKey), kv::SharedBytes(shallow.shallow_frontiers().encode())));
  kv::SharedBytes bytes = kv.export_all();
  kv.remove(as_bytes(kFrontiersKey));
  return std::optional<PrunedRootState>(PrunedRootState{std::move(unreached), std::move(bytes)});
}

}  // namespace

const std::optional<PrunedRootState>& PrunedRootState::get_or_compute(GcStore& shallow,
                                                                      const VersionVector& vv) {
  return shallow.pruned_root_state([&]() -> std::optional<PrunedRootState> {
    auto pruned = compute_pruned(shallow, vv);
    // Any failure leaves the saved state as it is.
    return pruned.ok() ? std::move(pruned).value() : std::nullopt;
  });
}

}  // namespace quom
