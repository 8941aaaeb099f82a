#include "quom-internal/quom/loaded_state_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/movable_list_iter.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/state/richtext_container_state.h"

namespace quom {
namespace {

bool checked_kind(ContainerType type) {
  return type.kind == ContainerType::Kind::Text || type.kind == ContainerType::Kind::List ||
         type.kind == ContainerType::Kind::MovableList;
}

// One run of a text's units in rope order: characters of one peer with consecutive counters, or
// one style anchor. Two texts with equal runs place every entity position alike.
struct UnitRun {
  PeerID peer = 0;
  int64_t counter = 0;
  size_t len = 0;
  bool anchor = false;
  friend bool operator==(const UnitRun&, const UnitRun&) = default;
};

void push_chunk(std::vector<UnitRun>& runs, const richtext::RichtextStateChunk& chunk) {
  const auto [peer, counter] = chunk.unit_id(0);
  const size_t len = chunk.entity_len();
  if (len == 0) return;
  const bool anchor = !chunk.is_text();
  if (!anchor && !runs.empty()) {
    UnitRun& last = runs.back();
    if (!last.anchor && last.peer == peer &&
        last.counter + static_cast<int64_t>(last.len) == counter) {
      last.len += len;
      return;
    }
  }
  runs.push_back(UnitRun{peer, counter, len, anchor});
}

std::vector<UnitRun> unit_runs(const RichtextContainerState& text) {
  std::vector<UnitRun> runs;
  if (const richtext::RichtextStateLoader* loader = text.loader()) {
    for (const richtext::RichtextStateChunk& chunk : loader->elements) push_chunk(runs, chunk);
    return runs;
  }
  const richtext::RopeTree& tree = text.built_rope()->tree();
  for (std::optional<btree::LeafHandle> leaf = tree.first_leaf(); leaf;
       leaf = tree.next_leaf(*leaf)) {
    push_chunk(runs, tree.get(*leaf));
  }
  return runs;
}

bool same_text(RichtextContainerState& a, RichtextContainerState& b) {
  return unit_runs(a) == unit_runs(b) &&
         a.rope().get_richtext_value() == b.rope().get_richtext_value();
}

bool same_list(const ListState& a, const ListState& b) {
  if (a.len() != b.len()) return false;
  for (size_t i = 0; i < a.len(); ++i) {
    const auto* x = a.get(i);
    const auto* y = b.get(i);
    if (x->id.peer != y->id.peer || x->id.counter != y->id.counter || !(x->v == y->v)) {
      return false;
    }
  }
  return true;
}

// The visible elements with their values, in order.
std::vector<std::pair<CompactIdLp, QuomValue>> visible(const MovableListState& list) {
  std::vector<std::pair<CompactIdLp, QuomValue>> out;
  out.reserve(list.len());
  iter_with_last_move_id_and_elem_id(list,
                                     [&](CompactIdLp elem, IdLp, const movable_list::Element& e) {
                                       out.emplace_back(elem, e.value);
                                     });
  return out;
}

bool same_state(State& loaded, State& built) {
  if (auto* text = loaded.as<RichtextContainerState>()) {
    auto* other = built.as<RichtextContainerState>();
    return other != nullptr && same_text(*text, *other);
  }
  if (const auto* list = loaded.as<ListState>()) {
    const auto* other = built.as<ListState>();
    return other != nullptr && same_list(*list, *other);
  }
  if (const auto* list = loaded.as<MovableListState>()) {
    const auto* other = built.as<MovableListState>();
    return other != nullptr && visible(*list) == visible(*other);
  }
  return true;
}

// The state the history starts from: empty, or in a shallow document the one stored for its
// shallow root.
Result<State, QuomError> start_state(DocState& state, ContainerIdx idx, PeerID peer) {
  State empty = create_state_(idx, state.config.text_style_config, peer);
  const std::shared_ptr<GcStore>& shallow = state.store.shallow_store();
  if (shallow == nullptr) return empty;
  std::optional<kv::SharedBytes> stored =
      shallow->store().lock()->kv().get(registered_id(state.arena, idx).to_bytes());
  if (!stored) return empty;
  ContainerWrapper w = QUOM_TRY(ContainerWrapper::try_new_from_bytes(std::move(*stored)));
  QUOM_TRY(w.decode_state(idx, StateDecodeContext{state.arena, state.config, peer}));
  return std::move(*w.state());
}

}  // namespace

void note_loaded_states_unchecked(DocState& state) {
  for (const Bytes& key : state.store.inner().kv().keys()) {
    Result<ContainerID, QuomError> id = ContainerID::try_from_bytes(key);
    // Not a container's entry ("fr"), or one the loader has refused already.
    if (!id.ok() || !checked_kind(id->container_type())) continue;
    state.unchecked_loaded.insert(state.arena.register_container(*id));
  }
}

Result<void, QuomError> check_loaded_states_slow(const OpLog& oplog, DocState& state,
                                                 const std::vector<InternalContainerDiff>& diffs) {
  std::vector<ContainerIdx> due;
  for (const InternalContainerDiff& d : diffs) {
    if (d.diff.as_internal() != nullptr && state.unchecked_loaded.contains(d.idx) &&
        std::find(due.begin(), due.end(), d.idx) == due.end()) {
      due.push_back(d.idx);
    }
  }
  if (due.empty()) return {};

  // What the history alone builds for them at the state's version.
  const std::optional<VersionVector> at =
      QUOM_TRY(oplog.dag().try_frontiers_to_vv(state.frontiers));
  if (!at) {
    return err(QuomError::NotFoundError{"Cannot find the current state version " +
                                        state.frontiers.debug_string()});
  }
  // A shallow history starts at its root, whose own ops the root's stored state holds.
  const AppDag& dag = oplog.dag();
  const Frontiers& root = dag.shallow_root_frontiers();
  std::optional<VersionVector> start = VersionVector();
  if (dag.is_shallow()) start = QUOM_TRY(dag.try_frontiers_to_vv(root));
  if (!start) {
    return err(QuomError::NotFoundError{"Cannot find the shallow root " + root.debug_string()});
  }
  DiffCalculator calc = DiffCalculator::once();
  const ContainerFilter only = [&](ContainerIdx idx) {
    return std::find(due.begin(), due.end(), idx) != due.end();
  };
  DiffCalcResult built =
      QUOM_TRY(calc.try_calc_diff_internal(oplog, *start, root, *at, state.frontiers, &only));

  const PeerID peer = state.peer->load(std::memory_order_acquire);
  for (const ContainerIdx idx : due) {
    State fresh = QUOM_TRY(start_state(state, idx, peer));
    for (InternalContainerDiff& d : built.diffs) {
      InternalDiff* internal = d.idx == idx ? d.diff.as_internal() : nullptr;
      if (internal == nullptr) continue;
      QUOM_TRY(fresh.validate_diff(*internal));
      QUOM_TRY(fresh.apply_diff(std::move(*internal), ApplyContext{state.doc, d.mode}));
    }
    if (!same_state(state.store.get_or_create_mut(idx), fresh)) {
      return err(QuomError::DecodeError{"the state of " +
                                        debug_string(registered_id(state.arena, idx)) +
                                        " disagrees with its history"});
    }
  }
  for (const ContainerIdx idx : due) state.unchecked_loaded.erase(idx);
  return {};
}

}  // namespace quom
