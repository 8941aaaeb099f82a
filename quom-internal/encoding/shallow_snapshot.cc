#include "quom-internal/encoding/shallow_snapshot.h"

#include <set>
#include <utility>

#include "quom-common/container_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"

namespace quom::shallow_snapshot {
namespace {

bool is_unknown(const ContainerType& kind) {
  return kind.kind == ContainerType::Kind::Unknown;
}

}  // namespace

Result<KvWrapper, QuomEncodeError> prepare_snapshot_container_state(DocState& state,
                                                                    const VersionVector& vv) {
  Result<SharedAliveSet, QuomError> alive = state.ensure_all_alive_containers();
  if (!alive.ok()) return err(QuomEncodeError::from(alive.error()));
  for (ContainerIdx idx : **alive) {
    if (is_unknown(idx.get_type())) return err(QuomEncodeError::UnknownContainer{});
  }
  std::set<Bytes> keys = alive_indices_to_bytes(state.arena, **alive);
  if (Result<void, QuomError> flushed = state.store.inner().flush(); !flushed.ok()) {
    return err(QuomEncodeError::from(flushed.error()));
  }
  KvWrapper copy = state.store.inner().kv().clone();
  for (const Bytes& key : copy.keys()) {
    Result<ContainerID, QuomError> id = ContainerID::try_from_bytes(key);
    if (!id.ok()) return err(QuomEncodeError::from(id.error()));
    const ContainerID::Normal* normal = id->as_normal();
    // Created inside the version: kept even when nothing reaches it there.
    if (normal == nullptr || normal->counter < 0 || vv.get(normal->peer) <= normal->counter) {
      continue;
    }
    if (is_unknown(normal->container_type)) return err(QuomEncodeError::UnknownContainer{});
    keys.insert(key);
  }
  copy.retain_keys(keys);
  return copy;
}

Result<void, QuomEncodeError> restore_export_doc_state(const QuomDoc& doc, const Frontiers& version,
                                                       bool clear_detached) {
  bool elsewhere = false;
  {
    auto state = doc.inner()->state->lock();
    elsewhere = state->frontiers != version;
  }
  if (elsewhere) {
    Result<void, QuomError> back =
        doc._checkout_without_emitting(version, /*to_shrink_frontiers=*/false);
    if (!back.ok()) return err(QuomEncodeError::from(back.error()));
  }
  if (clear_detached) doc.inner()->detached.store(false, std::memory_order_release);
  return {};
}

}  // namespace quom::shallow_snapshot
