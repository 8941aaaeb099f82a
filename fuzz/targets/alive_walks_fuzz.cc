// The walks of the shallow and state-only exports over a stored container store (the state section
// of a snapshot, or a shallow root state): the unreached stored containers, the alive set with its
// parent checks, the reads of what is alive, and the pruned root state. What the store's load
// check accepts must give a result or an error value, never a stop; a pruned state must load.
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-common/mergeable.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/doc_state.h"

namespace quom::fuzz {
namespace {
namespace alive_walks_fuzz_local {

struct Doc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  PeerCell peer = std::make_shared<std::atomic<PeerID>>(1);
  DocState state{doc->arena, config, peer, doc};
};

// A version vector covering every normal container stored, so that each is a candidate of the
// unreached walk.
VersionVector covering(const KvWrapper& kv) {
  VersionVector vv;
  for (const Bytes& key : kv.keys()) {
    auto id = ContainerID::try_from_bytes(key);
    if (!id.ok() || !id->is_normal()) continue;
    const ContainerID::Normal& n = *id->as_normal();
    if (n.counter >= 0 && n.counter < std::numeric_limits<Counter>::max() &&
        vv.get(n.peer) <= n.counter) {
      vv.set(n.peer, n.counter + 1);
    }
  }
  return vv;
}

// Not inlined: inlined into run, the copy makes g++ 12 warn falsely of a free at an offset.
[[gnu::noinline]] kv::SharedBytes copy_of_input(BytesView input) {
  return kv::SharedBytes::copy_of(input);
}

void run(BytesView input) {
  const kv::SharedBytes bytes = copy_of_input(input);
  Doc d;
  if (!d.state.store.inner().decode(bytes).ok()) return;
  const VersionVector vv = covering(d.state.store.inner().kv());
  (void)d.state.unreached_stored_containers(vv);
  auto alive = d.state.ensure_all_alive_containers();
  if (alive.ok()) {
    for (ContainerIdx idx : **alive) {
      const ContainerType kind = idx.get_type();
      if (kind == ContainerType::Map) (void)d.state.get_map_entries(idx);
      if (kind == ContainerType::List || kind == ContainerType::MovableList) {
        (void)d.state.get_list_value_at(idx, d.state.get_list_len(idx) / 2);
      }
      if (kind == ContainerType::Text) (void)d.state.get_text_len(idx, richtext::PosType::kUtf16);
    }
  }

  InnerStore inner{SharedArena(), Configure()};
  require(inner.decode(bytes).ok(), "a store that decoded once decodes again");
  GcStore shallow(Frontiers(ID{1, 0}), bytes, std::move(inner), d.peer);
  const std::optional<PrunedRootState>& pruned = PrunedRootState::get_or_compute(shallow, vv);
  if (pruned) {
    Doc again;
    auto fr = again.state.store.inner().decode(pruned->bytes);
    require(fr.ok() && *fr == std::optional<Frontiers>(Frontiers(ID{1, 0})),
            "a pruned root state loads with the shallow frontiers");
  }
}

// A root map holding a list with a text, a mergeable child map's marker and a child map it no
// longer holds (with a child of its own); a tree with a live and a deleted node.
std::vector<Bytes> seeds() {
  Doc d;
  const SharedArena& arena = d.doc->arena;
  ContainerStore& store = d.state.store;
  Lamport lamport = 0;
  auto child = [&](ContainerIdx parent, Counter counter, ContainerType type) {
    const ContainerID id = ContainerID::new_normal(ID{1, counter}, type);
    arena.set_parent(arena.register_container(id), parent);
    store.ensure_container(id);
    return id;
  };
  auto hold = [&](ContainerIdx map, std::string_view key, QuomValue value) {
    store.get_or_create_mut(map).as<MapState>()->insert(InternalString(key),
                                                        MapValue{std::move(value), ++lamport, 1});
  };
  const ContainerID root_id = ContainerID::new_root("m", ContainerType::Map);
  const ContainerIdx root = arena.register_container(root_id);
  const ContainerID list = child(root, 0, ContainerType::List);
  const ContainerID text = child(*arena.id_to_idx(list), 1, ContainerType::Text);
  hold(root, "list", QuomValue(list));
  store.get_or_create_mut(*arena.id_to_idx(list))
      .as<ListState>()
      ->insert(0, QuomValue(text), IdFull{1, 1, 1});
  hold(root, "merged", mergeable_marker(root_id, "merged", ContainerType::Map));
  const ContainerID gone = child(root, 2, ContainerType::Map);
  hold(*arena.id_to_idx(gone), "below",
       QuomValue(child(*arena.id_to_idx(gone), 3, ContainerType::List)));
  const ContainerIdx tree =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  TreeState* nodes = store.get_or_create_mut(tree).as<TreeState>();
  const FractionalIndex at = FractionalIndex::from_bytes(Bytes{0x80});
  require(nodes->mov(TreeID{1, 4}, TreeParentId::Root{}, IdFull{1, 4, 4}, at, true).ok() &&
              nodes->mov(TreeID{1, 5}, TreeParentId::Root{}, IdFull{1, 5, 5}, at, true).ok() &&
              nodes->mov(TreeID{1, 5}, TreeParentId::Deleted{}, IdFull{1, 6, 6}, std::nullopt, true)
                  .ok(),
          "seed tree");
  for (Counter node : {4, 5}) child(tree, node, ContainerType::Map);
  require(store.inner().flush().ok(), "seed store flushes");
  std::vector<Bytes> out{store.inner().kv().export_all().to_bytes()};
  require(store.inner()
              .kv()
              .insert(as_bytes(kFrontiersKey), kv::SharedBytes(Frontiers(ID{1, 6}).encode()))
              .ok(),
          "seed frontiers");
  out.push_back(store.inner().kv().export_all().to_bytes());
  return out;
}

TESSAVANT_FUZZ_TARGET(alive_walks, run, seeds);

}  // namespace alive_walks_fuzz_local
}  // namespace

}  // namespace quom::fuzz
