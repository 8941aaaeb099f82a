#include "quom-internal/state/container_store/gc_store.h"

#include <algorithm>
#include <utility>

namespace quom {

namespace {

// The shapes the list diff searches by id: peer, then counter.
template <class Entry>
void sort_by_id(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::pair{a.id.peer, a.id.counter} < std::pair{b.id.peer, b.id.counter};
  });
}

ShallowMapState map_shape(const MapState& map) {
  ShallowMapState out;
  out.entries.reserve(map.entries().size());
  map.entries().for_each([&](const InternalString& key, const MapValue& value) {
    out.entries.emplace_back(key, value);
  });
  return out;
}

ShallowMovableListState movable_list_shape(const MovableListState& list) {
  const movable_list::InnerState& inner = list.inner();
  ShallowMovableListState out;
  out.elements.reserve(inner.elements().size());
  for (const auto& [elem, e] : inner.elements()) {
    std::optional<IdFull> pos_item;
    if (std::optional<btree::LeafHandle> leaf = inner.item_leaf(e.pos)) {
      pos_item = inner.items().get(*leaf).id;
    }
    out.elements.push_back(ShallowMovableListElement{elem.to_idlp(), e.value, pos_item});
  }
  // The element table's order is its hashing's; hand the cache one that does not change.
  std::sort(out.elements.begin(), out.elements.end(),
            [](const auto& a, const auto& b) { return a.elem < b.elem; });
  out.items.reserve(inner.include_dead_len());
  for (auto it = inner.items().begin(); it != inner.items().end(); ++it) {
    ShallowMovableListItem item{it->id, std::nullopt, QuomValue()};
    if (std::optional<CompactIdLp> elem = it->pointed_by.get()) {
      item.elem = elem->to_idlp();
      if (const movable_list::Element* e = inner.element(*elem)) item.value = e->value;
    }
    out.items.push_back(std::move(item));
  }
  sort_by_id(out.items);
  return out;
}

ShallowListState list_shape(const ListState& list) {
  ShallowListState out;
  out.elements.reserve(list.len());
  for (const Elem& e : list.entries()) out.elements.push_back(ShallowListElement{e.id, e.v});
  sort_by_id(out.elements);
  return out;
}

std::vector<ShallowTreeNode> tree_nodes_under(const TreeState& tree, const TreeParentId& parent) {
  std::vector<TreeNode> nodes;
  tree._bfs_all_nodes(parent, nodes);
  std::vector<ShallowTreeNode> out;
  out.reserve(nodes.size());
  for (TreeNode& n : nodes) {
    out.push_back(ShallowTreeNode{n.id, n.parent, std::move(n.position), n.last_move_op});
  }
  return out;
}

ShallowTextState text_shape(const RichtextContainerState& text) {
  ShallowTextState out;
  if (const richtext::RichtextStateLoader* loader = text.loader()) {
    out.chunks = loader->elements;
  } else if (const richtext::RichtextState* rope = text.built_rope()) {
    for (const richtext::RichtextStateChunk& chunk : rope->tree()) out.chunks.push_back(chunk);
  }
  return out;
}

ShallowContainerState shape_of(const State& state) {
  if (const auto* map = state.as<MapState>()) return map_shape(*map);
  if (const auto* list = state.as<MovableListState>()) return movable_list_shape(*list);
  if (const auto* list = state.as<ListState>()) return list_shape(*list);
  if (const auto* text = state.as<RichtextContainerState>()) return text_shape(*text);
  if (const auto* tree = state.as<TreeState>()) {
    return ShallowTreeState{tree_nodes_under(*tree, TreeParentId::Root{}),
                            tree_nodes_under(*tree, TreeParentId::Deleted{})};
  }
  return ShallowOtherState{};
}

}  // namespace

GcStore::GcStore(Frontiers shallow_frontiers, kv::SharedBytes bytes, InnerStore store,
                 PeerCell peer)
    : shallow_frontiers_(std::move(shallow_frontiers)),
      bytes_(std::move(bytes)),
      store_(std::move(store)),
      peer_(std::move(peer)) {}

const std::optional<PrunedRootState>& GcStore::pruned_root_state(
    const std::function<std::optional<PrunedRootState>()>& compute) {
  std::call_once(pruned_once_, [&] { pruned_ = compute(); });
  return pruned_;
}

std::optional<Result<ShallowContainerState, QuomError>> GcStore::decode_state(ContainerIdx idx) {
  auto store = store_.lock();
  ContainerWrapper* w = store->get_mut(idx);
  if (w == nullptr) return std::nullopt;
  const StateDecodeContext ctx{store->arena(), store->config(),
                               peer_->load(std::memory_order_relaxed)};
  auto decoded = w->decode_state(idx, ctx);
  if (!decoded.ok()) {
    return Result<ShallowContainerState, QuomError>(err(std::move(decoded).error()));
  }
  w->set_flushed(false);
  return Result<ShallowContainerState, QuomError>(shape_of(*w->state()));
}

SharedShallowRootStore GcStore::shallow_root_store(std::shared_ptr<GcStore> self) {
  ShallowRootStore view;
  view.scan_keys = [self](BytesView start, BytesView end) {
    return self->store_.lock()->kv().keys_in(start, end);
  };
  view.held_containers = [self] { return self->store_.lock()->resident_containers(); };
  view.decode_state = [self](ContainerIdx idx) { return self->decode_state(idx); };
  return std::make_shared<sync::Mutex<ShallowRootStore>>(std::move(view));
}

}  // namespace quom
