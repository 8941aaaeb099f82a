// Stored container entries (the state section of snapshots): header, value part and full state.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/state/container_wrapper.h"

namespace quom::fuzz {
namespace {

void run(BytesView input) {
  auto wrapper = ContainerWrapper::try_new_from_bytes(kv::SharedBytes::copy_of(input));
  if (!wrapper.ok()) return;
  require(wrapper->encode() == Bytes(input.begin(), input.end()), "untouched entry bytes");
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, wrapper->kind());
  const StateDecodeContext ctx;
  if (!wrapper->decode_value(idx, ctx).ok()) return;
  if (!wrapper->decode_state(idx, ctx).ok()) return;
  const Bytes once = wrapper->encode();
  auto again = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(once));
  require(again.ok() && again->decode_state(idx, ctx).ok(), "re-encoded entry decodes");
  require(again->encode() == once, "entry round trip");
}

std::vector<Bytes> seeds() {
  SharedArena arena;
  const ContainerIdx map_idx =
      arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx list_idx =
      arena.register_container(ContainerID::new_normal(ID{7, 3}, ContainerType::List));
  arena.set_parent(list_idx, map_idx);

  auto map = std::make_unique<MapState>(map_idx);
  map->insert(InternalString("a"), MapValue{QuomValue(1), 0, 7});
  map->insert(InternalString("gone"), MapValue{std::nullopt, 4, 9});
  map->insert(InternalString("child"), MapValue{QuomValue(*arena.idx_to_id(list_idx)), 5, 7});
  auto list = std::make_unique<ListState>(list_idx);
  for (int i = 0; i < 6; ++i) {
    QuomValue v = i == 2 ? QuomValue(QuomMap{{"k", QuomValue(std::string("v"))}}) : QuomValue(i);
    list->insert(static_cast<size_t>(i), std::move(v), IdFull{7, static_cast<Lamport>(i + 4), i});
  }
  // Dead items, an element moved away from its item, one set after creation, one child.
  const ContainerIdx movable_idx =
      arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
  auto movable = std::make_unique<MovableListState>(movable_idx);
  using movable_list::Element;
  movable->push_inner(IdFull{7, 0, 0}, std::nullopt);
  movable->push_inner(IdFull{7, 1, 1},
                      std::pair{CompactIdLp(7, 1), Element{QuomValue(1), {7, 1}, {}}});
  movable->push_inner(IdFull{7, 2, 2},
                      std::pair{CompactIdLp(7, 0), Element{QuomValue(2), {9, 5}, {}}});
  movable->push_inner(
      IdFull{9, 4, 0},
      std::pair{CompactIdLp(9, 4), Element{QuomValue(*arena.idx_to_id(list_idx)), {9, 4}, {}}});
  std::vector<Bytes> out;
  out.push_back(ContainerWrapper::from_state(std::move(map), arena).encode());
  out.push_back(ContainerWrapper::from_state(std::move(list), arena).encode());
  out.push_back(
      ContainerWrapper::from_state(std::make_unique<ListState>(list_idx), arena).encode());
  out.push_back(hex_bytes("09 01 00"));
  out.push_back(hex_bytes("02 01 00 02 68 69"));
  out.push_back(ContainerWrapper::from_state(std::move(movable), arena).encode());
  out.push_back(ContainerWrapper::from_state(std::make_unique<MovableListState>(movable_idx), arena)
                    .encode());
  return out;
}

}  // namespace

TESSAVANT_FUZZ_TARGET(state_entries, run, seeds);

}  // namespace quom::fuzz
