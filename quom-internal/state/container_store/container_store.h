// ContainerStore: the current state of every container of one document, kept lazily over the
// stored entries of its key-value store (InnerStore), with the optional store of the document's
// shallow root (GcStore).
//
//   ContainerStore store(arena, config, peer);
//   auto fr = QUOM_TRY(store.inner().decode(snapshot_state));   // nothing decoded yet
//   store.map_get(idx, "title");      // reads the map's value part, keeps it cached
//   State& s = store.get_or_create_mut(idx);   // the full state, to change; written at flush
//   QUOM_TRY(store.inner().flush());
//
// Reads that only need a value (map_get, the ephemeral reads, and the wrapper reads behind the
// document state's reads) never build a list, map or rope state; decoded values stay resident
// within the value cache's limit. States obtained for change are never evicted. Containers that
// exist nowhere read as absent and are not created by reads.
//
// No lock of its own: every call comes from the holder of the document state's lock.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/container_store/inner_store.h"
#include "quom-internal/state/state.h"

namespace quom {

class ContainerStore {
 public:
  // A container's parent (none for a root) with its value, or with its child containers.
  using ParentAndValue = std::pair<std::optional<ContainerID>, QuomValue>;
  using ParentAndChildren = std::pair<std::optional<ContainerID>, std::vector<ContainerID>>;

  // Empty, over a new memory store, without a shallow store.
  ContainerStore(SharedArena arena, Configure config, PeerCell peer);

  InnerStore& inner() { return inner_; }
  const InnerStore& inner() const { return inner_; }
  const SharedArena& arena() const { return arena_; }
  const Configure& config() const { return config_; }
  const std::shared_ptr<GcStore>& shallow_store() const { return shallow_; }
  void set_shallow_store(std::shared_ptr<GcStore> shallow) { shallow_ = std::move(shallow); }
  // What the kind decoders get: the arena, the configuration and the peer id now. Valid until the
  // next call; kept in the store because every read passes one and copying it copies handles.
  const StateDecodeContext& decode_context() const;

  // Whether the container is resident or stored; loads nothing.
  bool contains_id(const ContainerID& id) const;
  // Registers the id and makes its slot hold a wrapper: the stored entry's (header only), or an
  // empty state of its kind when it is stored nowhere. Decodes nothing.
  void ensure_container(const ContainerID& id);
  // The container's full state, loading or creating it as ensure_container does; marked changed,
  // so the next flush writes it. The reference lives until the store drops the wrapper (decode).
  State& get_or_create_mut(ContainerIdx idx) {
    // Inline for a resident, decoded state: every local op asks for its container's.
    if (ContainerWrapper* w = inner_.resident(idx)) {
      if (State* state = w->state()) {
        w->set_flushed(false);
        return *state;
      }
    }
    return get_or_create_mut_slow(idx);
  }
  // As get_or_create_mut, leaving the changed mark as it is.
  const State& get_or_create_imm(ContainerIdx idx);
  // The full state of a resident or stored container, changed mark untouched; none when the
  // container exists nowhere.
  State* get_container(ContainerIdx idx);

  // The value under `key` of a map container; none for an absent key or a container that exists
  // nowhere. A stored map stays resident with its decoded value, in the value cache.
  std::optional<QuomValue> map_get(ContainerIdx idx, std::string_view key);
  // Answers read(wrapper, decode_context()) from the container's resident wrapper, or else from a
  // wrapper of its stored entry, which is kept only when the read left something decoded in it;
  // either way a wrapper kept is noted in the value cache. None when the container exists
  // nowhere. `read` is one of ContainerWrapper's reads (which stop the process on an entry that
  // does not decode). REQUIRES: `idx` is registered.
  template <class F>
  auto read_stored(ContainerIdx idx, F&& read)
      -> std::optional<std::invoke_result_t<F&, ContainerWrapper&, const StateDecodeContext&>>;
  // The container's parent and value, changing nothing; none when it exists nowhere. A stored
  // entry or value that does not decode is returned as the error.
  Result<std::optional<ParentAndValue>, QuomError> try_get_parent_and_value_ephemeral(
      ContainerIdx idx);
  // The container's parent and child containers (a tree's node metadata maps included), from its
  // full state, changing nothing; none when it exists nowhere. Errors as above.
  Result<std::optional<ParentAndChildren>, QuomError> try_get_parent_and_tree_meta_ids_ephemeral(
      ContainerIdx idx);

  // One record per resident container: its whole state as the change from empty (External),
  // mode Checkout. Decodes every state and marks it changed. Call after inner().load_all() for
  // every container. `doc` gives child containers their handles.
  std::vector<InternalContainerDiff> states_to_diffs(const std::weak_ptr<QuomDocInner>& doc);

  // Switches on the list of containers that ensure_container and get_or_create_* create empty.
  void record_created_empty() {
    if (!created_empty_) created_empty_.emplace();
  }
  // The list (none while switched off); taking it switches it off.
  std::optional<std::vector<ContainerIdx>> take_created_empty() {
    return std::exchange(created_empty_, std::nullopt);
  }

 private:
  // The slot's wrapper, loaded from the stored entry or created empty.
  ContainerWrapper& load_or_create(ContainerIdx idx);
  State& get_or_create_mut_slow(ContainerIdx idx);
  // The wrapper's full state; an entry that does not decode stops the process.
  State& decoded_state(ContainerWrapper& w, ContainerIdx idx);

  InnerStore inner_;
  SharedArena arena_;
  Configure config_;
  PeerCell peer_;
  std::shared_ptr<GcStore> shallow_;
  std::optional<std::vector<ContainerIdx>> created_empty_;
  mutable StateDecodeContext decode_context_;
};

template <class F>
auto ContainerStore::read_stored(ContainerIdx idx, F&& read)
    -> std::optional<std::invoke_result_t<F&, ContainerWrapper&, const StateDecodeContext&>> {
  if (ContainerWrapper* w = inner_.resident(idx)) {
    auto answer = read(*w, decode_context());
    inner_.track_value_cache(idx);
    return answer;
  }
  std::optional<kv::SharedBytes> bytes = inner_.kv().get(registered_id(arena_, idx).to_bytes());
  if (!bytes) return std::nullopt;
  ContainerWrapper w = wrapper_from_stored(std::move(*bytes));
  auto answer = read(w, decode_context());
  // Kept only when it now holds something decoded, so reads do not fill the slots with headers.
  if (w.state() != nullptr || w.decoded_value() != nullptr) {
    inner_.insert_entry(idx, std::move(w));
    inner_.track_value_cache(idx);
  }
  return answer;
}

}  // namespace quom
