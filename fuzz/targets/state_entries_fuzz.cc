// Stored container entries (the state section of snapshots): header, value part and full state.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/tree_state.h"

namespace quom::fuzz {
namespace {
namespace state_entries_fuzz_local {

// A decoded text must take the edits that could follow: typing, a mark, a deletion.
void edit_text(RichtextContainerState& text, const SharedArena& arena) {
  (void)text.to_diff();
  const ContainerIdx idx = text.idx();
  Counter counter = 1 << 24;
  auto apply = [&](RawListOp content) {
    const RawOp raw{ID{99, counter}, static_cast<Lamport>(counter), idx, content};
    const Op op = inner_convert_op(arena, RawOpContent(std::move(content)), counter, idx);
    require(text.apply_local_op(raw, op).ok(), "local op on a decoded text");
    counter += 2;
  };
  apply(RawListOp::Insert{RawListOp::Insert::Text{"ab", 2}, text.len_entity() / 2});
  const auto len = static_cast<uint32_t>(text.len_entity());
  apply(RawListOp::StyleStart{1, len, InternalString("bold"), QuomValue(true),
                              TextStyleInfoFlag::from_byte(0x84)});
  apply(DeleteSpanWithId{ID{99, 0}, DeleteSpan{0, 2}});
  text.rope().check();
}

// A peer none of `used` has: local ops make ids the state cannot hold yet.
PeerID fresh_peer(const std::set<PeerID>& used) {
  PeerID p = 99;
  while (used.contains(p)) ++p;
  return p;
}

// A decoded movable list must stay sound and take a set, a move, a delete and an insert.
void edit_movable_list(MovableListState& list) {
  list.check_invariants();
  (void)list.to_diff(std::make_shared<QuomDocInner>());
  std::set<PeerID> used;
  for (const movable_list::ListItem& item : list.inner().items()) used.insert(item.id.peer);
  for (const auto& [id, elem] : list.inner().elements()) {
    used.insert(id.peer());
    used.insert(elem.value_id.peer);
  }
  const PeerID peer = fresh_peer(used);
  const Op unused{0, list.idx(), MapSet{}};
  Counter counter = 1 << 24;
  auto apply = [&](RawListOp content) {
    const RawOp raw{ID{peer, counter}, static_cast<Lamport>(counter), list.idx(),
                    RawOpContent(std::move(content))};
    require(list.apply_local_op(raw, unused).ok(), "local op on a decoded movable list");
    ++counter;
  };
  if (list.len() > 0) {
    const IdLp first = list.get_elem_at_given_pos(0)->first.to_idlp();
    apply(RawListOp::Set{first, QuomValue(5)});
    apply(RawListOp::Move{0, first, static_cast<uint32_t>(list.len() - 1)});
    apply(DeleteSpanWithId{ID{peer, counter}, DeleteSpan{0, 1}});
  }
  apply(RawListOp::Insert{QuomList{QuomValue(1)}, list.len()});
  list.check_invariants();
}

// A decoded tree must stay walkable through creates, moves and deletes (refused moves included).
void edit_tree(TreeState& tree) {
  std::vector<TreeID> nodes = tree.nodes();
  std::sort(nodes.begin(), nodes.end());
  std::set<PeerID> used;
  for (const TreeID& id : nodes) {
    used.insert(id.peer);
    used.insert(tree.get_node(id)->last_move_op.peer);
  }
  const PeerID peer = fresh_peer(used);
  const Op unused{0, tree.idx(), MapSet{}};
  Counter counter = 1 << 24;
  auto apply = [&](TreeOp::Variant v) {
    const RawOp raw{ID{peer, counter}, static_cast<Lamport>(counter), tree.idx(),
                    RawOpContent(std::make_shared<const TreeOp>(TreeOp{std::move(v)}))};
    (void)tree.apply_local_op(raw, unused);
    ++counter;
  };
  const FractionalIndex at = FractionalIndex::from_bytes({0x80});
  apply(TreeOp::Create{TreeID{peer, counter}, std::nullopt, at});
  if (!nodes.empty()) {
    apply(TreeOp::Create{TreeID{peer, counter}, nodes.back(), at});
    apply(TreeOp::Move{nodes.front(), nodes.back(), at});
    apply(TreeOp::Delete{nodes.front()});
  }
  (void)tree.get_value();
  (void)tree.to_diff({});
}

void run(BytesView input) {
  auto wrapper = ContainerWrapper::try_new_from_bytes(kv::SharedBytes::copy_of(input));
  if (!wrapper.ok()) return;
  require(std::ranges::equal(wrapper->encode(), input), "untouched entry bytes");
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, wrapper->kind());
  const StateDecodeContext ctx;
  // Checked first: a tree's value stage builds its state, which a checked wrapper never keeps.
  StateDecodeContext check = ctx;
  check.check_only = true;
  const bool checked = wrapper->decode_state(idx, check).ok();
  require(wrapper->state() == nullptr, "a checked entry stays lazy");
  const bool decoded = wrapper->decode_value(idx, ctx).ok() && wrapper->decode_state(idx, ctx).ok();
  require(checked == decoded, "checking agrees with decoding");
  if (!decoded) return;
  // An accepted tree must stay walkable: its walks stop the process on a broken tree.
  if (const TreeState* tree = wrapper->state()->as<TreeState>()) {
    (void)tree->get_value();
    (void)tree->to_diff({});
  }
  const Bytes once = wrapper->encode();
  auto again = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(once));
  require(again.ok() && again->decode_state(idx, ctx).ok(), "re-encoded entry decodes");
  require(again->encode() == once, "entry round trip");
  State& state = *again->state();
  if (auto* text = state.as<RichtextContainerState>()) edit_text(*text, ctx.arena);
  if (auto* list = state.as<MovableListState>()) edit_movable_list(*list);
  if (auto* tree = state.as<TreeState>()) edit_tree(*tree);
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
  // Two peers' text, one closed style and one left open.
  const ContainerIdx text_idx =
      arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  const auto chunk = [&](std::string_view s, IdFull id) {
    return richtext::RichtextStateChunk{
        richtext::TextChunk(arena.alloc_str_with_slice(s).slice, id)};
  };
  const SharedStyleOp bold = SharedStyleOp::make(StyleOp{
      20, 7, 10, InternalString("bold"), QuomValue(true), TextStyleInfoFlag::from_byte(0x84)});
  const SharedStyleOp link = SharedStyleOp::make(StyleOp{
      30, 9, 4, InternalString("link"), QuomValue("u"), TextStyleInfoFlag::from_byte(0x80)});
  richtext::RichtextStateLoader loader;
  loader.push(chunk("hé", IdFull{7, 0, 0}));
  loader.push(richtext::RichtextStateChunk::anchor(bold, richtext::AnchorType::kStart));
  loader.push(chunk("llo", IdFull{9, 5, 1}));
  loader.push(richtext::RichtextStateChunk::anchor(link, richtext::AnchorType::kStart));
  loader.push(richtext::RichtextStateChunk::anchor(bold, richtext::AnchorType::kEnd));
  loader.push(chunk(" 😀", IdFull{7, 2, 2}));
  const Configure config;
  auto text = std::make_unique<RichtextContainerState>(text_idx, config.text_style_config,
                                                       std::move(loader));
  // Nested, deleted and sibling nodes, two of them sharing a position.
  const ContainerIdx tree_idx =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  auto tree = std::make_unique<TreeState>(tree_idx);
  const auto at = [](uint8_t b) { return FractionalIndex::from_bytes({b, 0x80}); };
  (void)tree->mov(TreeID{7, 0}, TreeParentId::Root{}, IdFull{7, 0, 0}, at(0x80), true);
  (void)tree->mov(TreeID{7, 1}, TreeParentId::Root{}, IdFull{7, 1, 1}, at(0x81), true);
  (void)tree->mov(TreeID{9, 0}, TreeID{7, 0}, IdFull{9, 2, 0}, at(0x80), true);
  (void)tree->mov(TreeID{9, 1}, TreeID{7, 0}, IdFull{9, 3, 1}, at(0x80), true);
  (void)tree->mov(TreeID{7, 2}, TreeID{9, 1}, IdFull{7, 4, 2}, at(0x7f), true);
  (void)tree->mov(TreeID{7, 1}, TreeParentId::Deleted{}, IdFull{7, 5, 3}, std::nullopt, true);
  std::vector<Bytes> out;
  out.push_back(ContainerWrapper::from_state(State(std::move(map)), arena).encode());
  out.push_back(ContainerWrapper::from_state(State(std::move(list)), arena).encode());
  out.push_back(
      ContainerWrapper::from_state(State(std::make_unique<ListState>(list_idx)), arena).encode());
  out.push_back(hex_bytes("09 01 00"));
  out.push_back(hex_bytes("02 01 00 02 68 69"));
  out.push_back(ContainerWrapper::from_state(State(std::move(movable)), arena).encode());
  out.push_back(
      ContainerWrapper::from_state(State(std::make_unique<MovableListState>(movable_idx)), arena)
          .encode());
  out.push_back(ContainerWrapper::from_state(State(std::move(text)), arena).encode());
  out.push_back(ContainerWrapper::from_state(State(std::make_unique<RichtextContainerState>(
                                                 text_idx, config.text_style_config)),
                                             arena)
                    .encode());
  out.push_back(ContainerWrapper::from_state(State(std::move(tree)), arena).encode());
  out.push_back(
      ContainerWrapper::from_state(State(std::make_unique<TreeState>(tree_idx)), arena).encode());
  return out;
}

TESSAVANT_FUZZ_TARGET(state_entries, run, seeds);

}  // namespace state_entries_fuzz_local
}  // namespace

}  // namespace quom::fuzz
