// Helpers of the container store tests: a document with its arena, configuration and peer, a store
// over them, and builders that put states into the store and export it as a snapshot would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_store/container_store.h"
#include "quom-internal/state/container_store/entry_check.h"

namespace quom::store_test {

inline constexpr PeerID kPeer = 7;

struct TestDocStore {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  PeerCell peer = std::make_shared<std::atomic<PeerID>>(kPeer);
  ContainerStore store{doc->arena, config, peer};

  const SharedArena& arena() const { return doc->arena; }

  ContainerIdx root(std::string_view name, ContainerType type) {
    return arena().register_container(ContainerID::new_root(name, type));
  }
  // A normal container with a parent link to `parent`.
  ContainerIdx child(ContainerIdx parent, ID id, ContainerType type) {
    const ContainerIdx idx = arena().register_container(ContainerID::new_normal(id, type));
    arena().set_parent(idx, parent);
    return idx;
  }
  ContainerID id_of(ContainerIdx idx) const { return *arena().idx_to_id(idx); }

  // The state of `idx` for change, of kind S.
  template <class S>
  S& state(ContainerIdx idx) {
    S* s = store.get_or_create_mut(idx).as<S>();
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // Sets (or, with none, deletes) the key of a map.
  void set(ContainerIdx map, std::string_view key, std::optional<QuomValue> value,
           Lamport lamport = 1) {
    state<MapState>(map).insert(InternalString(key), MapValue{std::move(value), lamport, kPeer});
  }

  // Flushes and exports the key-value store, with "fr" = `fr` when given.
  kv::SharedBytes export_store(std::optional<Frontiers> fr = std::nullopt) {
    EXPECT_THAT(store.inner().flush(), ::quom::testing::IsOk());
    if (fr) {
      EXPECT_THAT(store.inner().kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes(fr->encode())),
                  ::quom::testing::IsOk());
    }
    kv::SharedBytes out = store.inner().kv().export_all();
    if (fr) store.inner().kv().remove(as_bytes(kFrontiersKey));
    return out;
  }
};

// A key-value store export holding the given (key, entry) pairs as they are.
inline kv::SharedBytes export_of(const std::vector<std::pair<Bytes, Bytes>>& entries) {
  KvWrapper kv = KvWrapper::new_mem();
  for (const auto& [key, value] : entries) {
    EXPECT_THAT(kv.insert(key, kv::SharedBytes(value)), ::quom::testing::IsOk());
  }
  return kv.export_all();
}

}  // namespace quom::store_test
