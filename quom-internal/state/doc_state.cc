#include "quom-internal/state/doc_state.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/diagnostics.h"
#include "base/panic.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/depth_order.h"
#include "quom-internal/state/map_state.h"

namespace quom {
namespace {

bool is_tree_move(const RawOp& raw) {
  const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&raw.content.variant);
  return tree != nullptr && std::holds_alternative<TreeOp::Move>((*tree)->variant);
}

// Only these kinds can refuse a diff; the others accept every one.
bool validates_diffs(ContainerType kind) {
  return kind == ContainerType::List || kind == ContainerType::MovableList ||
         kind == ContainerType::Text;
}

bool is_tree_or_movable_list(ContainerType kind) {
  return kind == ContainerType::Tree || kind == ContainerType::MovableList;
}

// Whether an applied record goes on to the event recorder: a user-facing diff that changes
// something, or a kept change.
bool reports_something(const InternalContainerDiff& record) {
  const Diff* external = record.diff.as_external();
  return (external != nullptr && !external->is_empty()) ||
         (record.kept_change && !record.kept_change->is_no_change());
}

// The members of `set`, by index: revival announcements come in a reproducible order.
std::vector<ContainerIdx> in_index_order(const std::unordered_set<ContainerIdx>& set) {
  std::vector<ContainerIdx> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

DocState::DocState(SharedArena shared_arena, Configure configure, PeerCell peer_cell,
                   std::weak_ptr<QuomDocInner> document)
    : peer(peer_cell),
      store(shared_arena, configure, peer_cell),
      arena(std::move(shared_arena)),
      config(std::move(configure)),
      doc(std::move(document)) {}

Result<void, QuomError> DocState::apply_local_op(const RawOp& raw, const Op& op) {
  register_children_placed_by(raw, arena);
  const CreatedChildren created = children_created_by(op.content);
  for (const ContainerID& child : created) store.ensure_container(child);
  State& state = store.get_or_create_mut(raw.container);
  note_changed_in_txn(raw.container);
  // A move can bring a deleted subtree back.
  const bool tree_move = is_tree_move(raw);
  if (tree_move) {
    dead_cache.clear_under_tree_or_movable_list();
    forget_alive_in_txn();
  } else {
    keep_alive_after_op(raw.container, {created.data(), created.size()});
  }
  return state.apply_local_op(raw, op);
}

void DocState::apply_local_map_sets(ContainerIdx container, std::span<const MapSet> sets,
                                    Lamport first_lamport, PeerID peer) {
  auto* map = store.get_or_create_mut(container).as<MapState>();
  if (map == nullptr) QUOM_PANIC("map sets on a container that is not a map");
  note_changed_in_txn(container);
  // Value writes can replace a child container of the map: the chain from the map up still holds,
  // as after apply_local_op.
  keep_alive_after_op(container, {});
  map->insert_all(sets, first_lamport, peer);
}

RichtextContainerState& DocState::text_state(ContainerIdx container) {
  auto* text = store.get_or_create_mut(container).as<RichtextContainerState>();
  if (text == nullptr) QUOM_PANIC("a text handle over a container that is not a text");
  return *text;
}

Result<void, QuomError> DocState::apply_local_text_op(ContainerIdx container,
                                                      RichtextContainerState& text,
                                                      const IdFull& id, const Op& op) {
  note_changed_in_txn(container);
  return text.apply_local_op(id, op);
}

Result<void, QuomError> DocState::apply_diff(InternalDocDiff diff, DiffMode mode) {
  if (in_transaction) {
    return err(QuomError::TransactionError{"apply_diff should not be called in a transaction"});
  }
  forget_alive_in_txn();
  std::vector<InternalContainerDiff>* owned = diff.diff.owned();
  if (owned == nullptr) QUOM_PANIC("apply_diff needs an owned list of container diffs");
  std::vector<InternalContainerDiff> records = std::move(*owned);

  // Everything is checked before the first state changes. A container that exists nowhere yet is
  // checked against a throw-away empty state of its kind.
  for (const InternalContainerDiff& record : records) {
    const InternalDiff* internal = record.diff.as_internal();
    if (internal == nullptr || !validates_diffs(record.idx.get_type())) continue;
    if (State* state = store.get_container(record.idx)) {
      QUOM_TRY(state->validate_diff(*internal));
    } else {
      const State empty = create_state_(record.idx, config.text_style_config,
                                        peer->load(std::memory_order_acquire));
      QUOM_TRY(empty.validate_diff(*internal));
    }
  }

  if (mode == DiffMode::kCheckout || diff.by == EventTriggerKind::kCheckout) {
    dead_cache.clear();
  } else {
    for (const InternalContainerDiff& record : records) {
      if (is_tree_or_movable_list(record.idx.get_type())) {
        dead_cache.clear_under_tree_or_movable_list();
        break;
      }
    }
  }

  pre_txn(diff.origin, diff.by);

  // A created node's metadata map hangs below its tree.
  for (const InternalContainerDiff& record : records) {
    const InternalDiff* internal = record.diff.as_internal();
    const TreeDelta* tree = internal == nullptr ? nullptr : internal->get_if<TreeDelta>();
    if (tree == nullptr) continue;
    for (const TreeDeltaItem& item : tree->diff) {
      if (std::holds_alternative<TreeInternalDiff::Create>(item.action.variant)) {
        register_tree_meta_map(item.target, record.idx, arena);
      }
    }
  }

  order_by_depth(records, arena);

  const bool recording = recorder.recording;
  // Containers to bring back at the depth being applied and one level deeper, and those whose
  // announcement must carry their true change.
  std::unordered_set<ContainerIdx> this_layer, next_layer, keep_change;
  uint16_t layer_depth = 0;
  std::vector<InternalContainerDiff> results;
  if (recording) results.reserve(records.size());
  auto revive_all = [&](const std::unordered_set<ContainerIdx>& to_create,
                        std::unordered_set<ContainerIdx>& to_fill) {
    for (ContainerIdx idx : in_index_order(to_create)) {
      if (auto revived = revive_without_diff(idx, to_fill, keep_change)) {
        results.push_back(std::move(*revived));
      }
    }
  };
  for (InternalContainerDiff& record : records) {
    const std::optional<uint16_t> depth = arena.get_depth(record.idx);
    if (!depth) {
      diag::warn(debug_string(registered_id(arena, record.idx)) +
                 " is not in arena. It could be a dangling container that was deleted before the "
                 "shallow start version.");
      continue;
    }
    while (layer_depth < *depth) {
      const std::unordered_set<ContainerIdx> to_create =
          std::exchange(this_layer, std::exchange(next_layer, {}));
      revive_all(to_create, this_layer);
      ++layer_depth;
    }
    if (record.diff.is_none()) {
      // A record without a diff asks for the container's whole state, which only recording
      // builds.
      if (recording) {
        Diff whole = store.get_or_create_mut(record.idx).to_diff(doc);
        for (ContainerIdx child : child_containers_of(whole, record.idx, arena)) {
          next_layer.insert(child);
        }
        record.diff = DiffVariant(std::move(whole));
      }
    } else if (InternalDiff* internal = record.diff.as_internal()) {
      for (const ContainerID& child : children_created_by(*internal)) {
        store.ensure_container(child);
      }
      (void)registered_id(arena, record.idx);
      note_changed_in_txn(record.idx);
      State& state = store.get_or_create_mut(record.idx);
      const ApplyContext ctx{doc, record.mode};
      if (!recording) {
        QUOM_TRY(state.apply_diff(std::move(*internal), ctx));
        record.diff = DiffVariant();
      } else {
        const bool brought_back = record.revived || this_layer.contains(record.idx);
        const bool kept = brought_back && keep_change.contains(record.idx);
        // The children the container's own change created: they come with their whole state,
        // which is all their change.
        std::unordered_set<ContainerIdx> created;
        std::optional<Diff> shown;
        if (kept) {
          Diff incremental = state.apply_diff_and_convert(std::move(*internal), ctx);
          for (ContainerIdx child : child_containers_of(incremental, record.idx, arena)) {
            created.insert(child);
          }
          record.kept_change = KeptChange::from_diff(std::move(incremental));
          shown = state.to_diff(doc);
        } else if (brought_back) {
          QUOM_TRY(state.apply_diff(std::move(*internal), ctx));
          shown = state.to_diff(doc);
        } else {
          shown = state.apply_diff_and_convert(std::move(*internal), ctx);
        }
        for (ContainerIdx child : child_containers_of(*shown, record.idx, arena)) {
          const bool mergeable = is_mergeable(arena, child);
          if (in_undo_checkout && !brought_back && mergeable) continue;
          next_layer.insert(child);
          if (brought_back) {
            if (!kept || (!mergeable && created.contains(child))) continue;
            keep_change.insert(child);
          } else if (mergeable) {
            keep_change.insert(child);
          }
        }
        record.diff = DiffVariant(std::move(*shown));
      }
    }
    this_layer.erase(record.idx);
    if (reports_something(record)) results.push_back(std::move(record));
  }
  while (!this_layer.empty() || !next_layer.empty()) {
    const std::unordered_set<ContainerIdx> to_create = std::exchange(this_layer, {});
    revive_all(to_create, next_layer);
    this_layer = std::exchange(next_layer, {});
  }

  *diff.diff.owned() = std::move(results);
  frontiers = diff.new_version.get();
  if (recording) record_diff(std::move(diff));
  return {};
}

}  // namespace quom
