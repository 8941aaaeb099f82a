#include "quom-internal/history_cache/container_history_cache.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

constexpr uint32_t kUnknownKindBit = uint32_t{1} << 31;
constexpr uint8_t kRootKeyBit = 0x80;

[[noreturn]] void unreachable() {
  QUOM_PANIC("internal error: entered unreachable code");
}

// The stored tree and movable-list containers of the shallow root: the keys of both kinds' ranges
// (normal ids, then root ids) registered in the arena, and those the store already holds.
// REQUIRES: the store's lock is held.
std::set<ContainerIdx> stored_tree_and_list_containers(const ShallowRootStore& store,
                                                       const SharedArena& arena) {
  std::set<ContainerIdx> found;
  for (ContainerType kind : {ContainerType::Tree, ContainerType::MovableList}) {
    uint8_t code = kind.to_byte_code();
    for (uint8_t first : {code, static_cast<uint8_t>(code | kRootKeyBit)}) {
      const uint8_t start[] = {first};
      const uint8_t end[] = {static_cast<uint8_t>(first + 1)};
      for (const Bytes& key : store.scan_keys(BytesView(start), BytesView(end))) {
        // A key that is no container id, or one past the arena's limit, names nothing to seed.
        auto id = ContainerID::try_from_bytes(key);
        if (!id.ok()) continue;
        auto idx = arena.try_register_container(id.value());
        if (idx.ok()) found.insert(idx.value());
      }
    }
  }
  for (ContainerIdx idx : store.held_containers()) {
    ContainerType kind = idx.get_type();
    if (kind == ContainerType::Tree || kind == ContainerType::MovableList) found.insert(idx);
  }
  return found;
}

// The synthetic op that stands for a node's place at the shallow root.
std::shared_ptr<const TreeOp> tree_op_at_root(const ShallowTreeNode& node) {
  return std::visit(
      Overloaded{
          [&](const TreeID& parent) {
            return std::make_shared<const TreeOp>(
                TreeOp{TreeOp::Create{node.id, parent, node.position}});
          },
          [&](TreeParentId::Root) {
            return std::make_shared<const TreeOp>(
                TreeOp{TreeOp::Create{node.id, std::nullopt, node.position}});
          },
          [&](TreeParentId::Deleted) {
            return std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{node.id}});
          },
          [](TreeParentId::Unexist) -> std::shared_ptr<const TreeOp> { unreachable(); },
      },
      node.parent.variant);
}

void seed_tree(HistoryCacheForImporting& cache, const ShallowTreeState& state) {
  for (const auto* nodes : {&state.under_root, &state.under_deleted}) {
    for (const ShallowTreeNode& node : *nodes) {
      std::shared_ptr<const TreeOp> op = tree_op_at_root(node);
      cache.tree.insert_or_assign(node.last_move_op.idlp(),
                                  GroupedTreeOpInfo{op, node.last_move_op.counter});
      cache.tree_diff_cache.lock()->add(MoveLamportAndID{op, node.last_move_op, true});
    }
  }
}

}  // namespace

ContainerHistoryCache::ContainerHistoryCache(HistoryChangeSource changes)
    : changes_(std::move(changes)) {}

void ContainerHistoryCache::set_shallow_root_state(SharedShallowRootStore state) {
  shallow_root_state_ = std::move(state);
  seeded_maps_.clear();
}

bool ContainerHistoryCache::ensure_checkout() {
  if (for_checkout_) return false;
  for_checkout_ = std::make_unique<ForCheckout>();
  return true;
}

bool ContainerHistoryCache::ensure_import() {
  if (for_importing_) return false;
  for_importing_ = std::make_unique<ImportCaches>();
  return true;
}

void ContainerHistoryCache::init_cache_by_visit_all_change_slow(bool fill_checkout,
                                                                bool fill_import) {
  fill_checkout = fill_checkout && for_checkout_ != nullptr;
  fill_import = fill_import && for_importing_ != nullptr;
  if (!fill_checkout && !fill_import) return;
  changes_.visit_all_changes(
      [&](const Change& change) { record_change_into(change, fill_checkout, fill_import); });
  seed_from_shallow_root(fill_checkout, fill_import);
}

void ContainerHistoryCache::seed_from_shallow_root(bool fill_checkout, bool fill_import) {
  if (!shallow_root_state_) return;
  auto store = shallow_root_state_->lock();
  for (ContainerIdx idx : stored_tree_and_list_containers(*store, changes_.arena)) {
    auto decoded = store->decode_state(idx);
    // A stored state that does not decode has nothing to seed; the diff sees its ops only.
    if (!decoded || !decoded->ok()) continue;
    std::visit(Overloaded{
                   [&](const ShallowMovableListState& list) {
                     if (!fill_checkout) return;
                     for (const ShallowMovableListElement& e : list.elements) {
                       // An element without a list item at its position has no placing op.
                       if (!e.pos_item) continue;
                       for_checkout_->movable_list.record_shallow_root_element(e.elem, *e.pos_item,
                                                                               e.value);
                     }
                   },
                   [&](const ShallowTreeState& tree) {
                     if (fill_import) seed_tree((*for_importing_)[idx], tree);
                   },
                   [](const auto&) { unreachable(); },
               },
               decoded->value());
  }
}

void ContainerHistoryCache::ensure_shallow_map_seeded(ContainerIdx map) {
  if (!for_checkout_) {
    ensure_checkout();
    bool import_created = ensure_import();
    init_cache_by_visit_all_change_slow(true, import_created);
  } else if (ensure_import()) {
    init_cache_by_visit_all_change_slow(false, true);
  }
  if (!seeded_maps_.insert(map).second || !shallow_root_state_) return;
  auto store = shallow_root_state_->lock();
  auto decoded = store->decode_state(map);
  if (!decoded || !decoded->ok()) return;
  if (const auto* state = std::get_if<ShallowMapState>(&decoded->value())) {
    for (const auto& [key, value] : state->entries) {
      for_checkout_->map.record_shallow_root_state_entry(map, key, value);
    }
  }
}

std::optional<Result<ShallowTextState, QuomError>> ContainerHistoryCache::shallow_root_text(
    ContainerIdx text) const {
  if (!shallow_root_state_) return std::nullopt;
  auto store = shallow_root_state_->lock();
  std::optional<Result<ShallowContainerState, QuomError>> decoded = store->decode_state(text);
  if (!decoded) return std::nullopt;
  if (!decoded->ok()) return Result<ShallowTextState, QuomError>(err(std::move(*decoded).error()));
  auto* state = std::get_if<ShallowTextState>(&decoded->value());
  if (state == nullptr) {
    return Result<ShallowTextState, QuomError>(err(QuomError::DecodeDataCorruptionError{}));
  }
  return Result<ShallowTextState, QuomError>(std::move(*state));
}

std::vector<richtext::TextChunk> ContainerHistoryCache::find_text_chunks_in(
    const ShallowTextState& state, const IdSpan& span) {
  std::vector<richtext::TextChunk> out;
  const CounterSpan want = span.counter;
  for (const richtext::RichtextStateChunk& chunk : state.chunks) {
    const richtext::TextChunk* text = chunk.as_text();
    if (text == nullptr || text->id().peer != span.peer) continue;
    const int64_t start = text->id().counter;
    const int64_t end = start + text->unicode_len();
    const int64_t from = std::max<int64_t>(start, want.start);
    const int64_t to = std::min<int64_t>(end, want.end);
    if (from >= to) continue;
    if (from == start && to == end) {
      out.push_back(*text);
    } else {
      out.push_back(
          text->_slice(static_cast<size_t>(from - start), static_cast<size_t>(to - start)));
    }
  }
  std::sort(out.begin(), out.end(), [](const richtext::TextChunk& a, const richtext::TextChunk& b) {
    return a.id().counter < b.id().counter;
  });
  return out;
}

void ContainerHistoryCache::record_change(const Change& change) {
  record_change_into(change, true, true);
}

void ContainerHistoryCache::record_change_into(const Change& change, bool into_checkout,
                                               bool into_import) {
  into_checkout = into_checkout && for_checkout_ != nullptr;
  into_import = into_import && for_importing_ != nullptr;
  if (!into_checkout && !into_import) return;
  for (const Op& op : change.ops) {
    // An empty op sets, places and moves nothing.
    if (op.atom_len() == 0 || (op.container.to_u32() & kUnknownKindBit) != 0) continue;
    ContainerType kind = op.container.get_type();
    if (kind == ContainerType::Map && into_checkout) {
      for_checkout_->map.insert(RichOp::borrowed(change, op, 0, op.atom_len()));
    } else if (kind == ContainerType::MovableList && into_checkout) {
      for_checkout_->movable_list.insert(RichOp::borrowed(change, op, 0, op.atom_len()));
    } else if (kind == ContainerType::Tree && into_import) {
      HistoryCacheForImporting& cache = (*for_importing_)[op.container];
      const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content.variant);
      if (tree == nullptr) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
      Lamport lamport =
          change.lamport + static_cast<Lamport>(int64_t{op.counter} - change.id.counter);
      cache.tree.insert_or_assign(IdLp{change.id.peer, lamport},
                                  GroupedTreeOpInfo{*tree, op.counter});
    }
  }
}

namespace {

// The entries of `sorted` (by id: peer, then counter) whose ids lie in the upward `span`.
template <class Entry>
std::span<const Entry> entries_in(const std::vector<Entry>& sorted, const IdSpan& span) {
  const CounterSpan& up = span.counter;
  auto key = [](const Entry& e) { return std::pair{e.id.peer, e.id.counter}; };
  auto first = std::lower_bound(
      sorted.begin(), sorted.end(), std::pair{span.peer, up.start},
      [&](const Entry& e, const std::pair<PeerID, Counter>& k) { return key(e) < k; });
  auto last = std::lower_bound(
      first, sorted.end(), std::pair{span.peer, up.end},
      [&](const Entry& e, const std::pair<PeerID, Counter>& k) { return key(e) < k; });
  return {first, last};
}

}  // namespace

std::vector<SliceWithId> ContainerHistoryCache::find_list_chunks_in(
    const ShallowContainerState& state, const IdSpan& span) {
  std::vector<SliceWithId> out;
  if (const auto* list = std::get_if<ShallowListState>(&state)) {
    for (const ShallowListElement& e : entries_in(list->elements, span)) {
      out.push_back(SliceWithId{e.value, std::nullopt, e.id});
    }
  } else if (const auto* movable = std::get_if<ShallowMovableListState>(&state)) {
    for (const ShallowMovableListItem& item : entries_in(movable->items, span)) {
      std::optional<CompactIdLp> elem;
      if (item.elem) elem = CompactIdLp::try_new(item.elem->peer, item.elem->lamport);
      out.push_back(SliceWithId{item.value, elem, item.id});
    }
  }
  return out;
}

void ContainerHistoryCache::free_all() {
  for_checkout_.reset();
  for_importing_.reset();
  seeded_maps_.clear();
}

}  // namespace quom
