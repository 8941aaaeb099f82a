// The state section of snapshots: an exported container store, loaded with its entry check. What
// the check accepts must then load, read, diff, flush and load again without stopping.
#include <memory>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/state/container_store/container_store.h"
#include "quom-internal/state/container_store/entry_check.h"

namespace quom::fuzz {
namespace {
namespace container_store_decode_fuzz_local {

struct Doc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  PeerCell peer = std::make_shared<std::atomic<PeerID>>(1);
  ContainerStore store{doc->arena, config, peer};
};

void run(BytesView input) {
  Doc d;
  auto fr = d.store.inner().decode(kv::SharedBytes::copy_of(input));
  if (!fr.ok()) {
    require(fr.error().get_if<QuomError::DecodeError>() != nullptr, "refused as a decode error");
    return;
  }
  d.store.inner().load_all();
  d.store.inner().iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper& w) {
    require(w.try_get_value(idx, d.store.decode_context()).ok(), "checked entry reads its value");
    (void)d.store.try_get_parent_and_tree_meta_ids_ephemeral(idx);
  });
  (void)d.store.states_to_diffs(d.doc);
  require(d.store.inner().flush().ok(), "checked store flushes");
  if (fr->has_value()) {
    require(
        d.store.inner().kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes((*fr)->encode())).ok(),
        "frontiers stored again");
  }
  Doc again;
  require(again.store.inner().decode(d.store.inner().kv().export_all()).ok(),
          "re-exported store decodes");
}

std::vector<Bytes> seeds() {
  Doc d;
  const SharedArena& arena = d.doc->arena;
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx list =
      arena.register_container(ContainerID::new_normal(ID{1, 3}, ContainerType::List));
  arena.set_parent(list, map);
  const ContainerIdx tasks =
      arena.register_container(ContainerID::new_root("tasks", ContainerType::MovableList));
  MapState* m = d.store.get_or_create_mut(map).as<MapState>();
  m->insert(InternalString("a"), MapValue{QuomValue(1), 0, 1});
  m->insert(InternalString("gone"), MapValue{std::nullopt, 2, 4});
  m->insert(InternalString("list"), MapValue{QuomValue(*arena.idx_to_id(list)), 3, 1});
  ListState* l = d.store.get_or_create_mut(list).as<ListState>();
  for (int i = 0; i < 5; ++i)
    l->insert(static_cast<size_t>(i), QuomValue(i), IdFull{1, static_cast<Lamport>(i + 4), i + 4});
  using movable_list::Element;
  MovableListState* ml = d.store.get_or_create_mut(tasks).as<MovableListState>();
  ml->push_inner(IdFull{1, 9, 9}, std::nullopt);
  ml->push_inner(IdFull{1, 10, 10},
                 std::pair{CompactIdLp(1, 9), Element{QuomValue("x"), {1, 9}, {}}});
  d.store.ensure_container(ContainerID::new_root("empty", ContainerType::List));
  // A text and a tree with a live and a deleted node.
  const ContainerIdx text =
      arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  const RawOpContent insert(
      RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"h\xC3\xA9llo", 5}, 0}));
  require(d.store.get_or_create_mut(text)
              .apply_local_op(RawOp{ID{1, 11}, 11, text, insert},
                              inner_convert_op(arena, insert, 11, text))
              .ok(),
          "seed text");
  const ContainerIdx tree =
      arena.register_container(ContainerID::new_root("tree", ContainerType::Tree));
  TreeState* t = d.store.get_or_create_mut(tree).as<TreeState>();
  const FractionalIndex at = FractionalIndex::from_bytes(Bytes{0x80});
  require(t->mov(TreeID{1, 16}, TreeParentId::Root{}, IdFull{1, 16, 16}, at, true).ok() &&
              t->mov(TreeID{1, 17}, TreeID{1, 16}, IdFull{1, 17, 17}, at, true).ok() &&
              t->mov(TreeID{1, 17}, TreeParentId::Deleted{}, IdFull{1, 18, 18}, std::nullopt, true)
                  .ok(),
          "seed tree");
  std::vector<Bytes> out;
  Doc empty;
  out.push_back(empty.store.inner().kv().export_all().to_bytes());
  require(d.store.inner().flush().ok(), "seed store flushes");
  out.push_back(d.store.inner().kv().export_all().to_bytes());
  require(d.store.inner()
              .kv()
              .insert(as_bytes(kFrontiersKey), kv::SharedBytes(Frontiers(ID{1, 18}).encode()))
              .ok(),
          "seed frontiers");
  out.push_back(d.store.inner().kv().export_all().to_bytes());
  return out;
}

TESSAVANT_FUZZ_TARGET(container_store_decode, run, seeds);

}  // namespace container_store_decode_fuzz_local
}  // namespace

}  // namespace quom::fuzz
