// A document state over its own arena and a live document record, with builders of local ops and
// one-container diff records.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/tests/richtext_test_model.h"

namespace quom::doc_state_test {

inline constexpr PeerID kPeer = 7;

struct StateDoc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  SharedArena& arena = doc->arena;
  Configure config;
  PeerCell peer = std::make_shared<std::atomic<PeerID>>(kPeer);
  DocState state{doc->arena, config, peer, doc};
  Counter next_counter = 0;

  ContainerIdx root(std::string_view name, ContainerType type) const {
    return arena.register_container(ContainerID::new_root(name, type));
  }

  // Applies a local op of kPeer with the next counter (Lamport time equal to it); the op covers
  // `atoms` counters.
  Result<void, QuomError> local(ContainerIdx container, RawOpContent content, size_t atoms = 1) {
    const Counter counter = next_counter;
    next_counter += static_cast<Counter>(atoms);
    const RawOp raw{ID{kPeer, counter}, static_cast<Lamport>(counter), container, content};
    const Op op = inner_convert_op(arena, std::move(content), counter, container);
    return state.apply_local_op(raw, op);
  }
  void set_key(ContainerIdx map, std::string_view key, QuomValue value) {
    ASSERT_THAT(local(map, MapSet{InternalString(key), std::move(value)}), ::quom::testing::IsOk());
  }
  void insert_values(ContainerIdx list, size_t pos, QuomList values) {
    const size_t n = values.size();
    ASSERT_THAT(local(list, RawListOp(RawListOp::Insert{std::move(values), pos}), n),
                ::quom::testing::IsOk());
  }
  void delete_at(ContainerIdx list, size_t pos) {
    ASSERT_THAT(local(list, RawListOp(DeleteSpanWithId{ID{kPeer, next_counter},
                                                       DeleteSpan{static_cast<int64_t>(pos), 1}})),
                ::quom::testing::IsOk());
  }
  Result<void, QuomError> tree_op(ContainerIdx tree, TreeOp::Variant op) {
    return local(tree, std::make_shared<const TreeOp>(TreeOp{std::move(op)}));
  }
  // A new node's id: the counter its creating op will get.
  TreeID next_node() const { return TreeID{kPeer, next_counter}; }

  // The normal id of a child container made by the next op.
  ContainerID next_child(ContainerType type) const {
    return ContainerID::new_normal(ID{kPeer, next_counter}, type);
  }

  QuomValue value(ContainerIdx idx) { return state.store.get_or_create_imm(idx).get_value(); }

  // An imported text chunk of `text` whose first character has `counter`.
  richtext::RichtextStateChunk chunk(std::string_view text, Counter counter) const {
    return richtext::RichtextStateChunk{
        richtext::TextChunk(arena.alloc_str_with_slice(text).slice,
                            IdFull{99, static_cast<Lamport>(counter), counter})};
  }
};

inline InternalContainerDiff record(ContainerIdx idx, InternalDiff diff,
                                    DiffMode mode = DiffMode::kImport) {
  InternalContainerDiff r{idx, false, DiffVariant(), mode, std::nullopt};
  r.diff.variant.emplace<InternalDiff>(std::move(diff));
  return r;
}

inline InternalDocDiff doc_diff(std::vector<InternalContainerDiff> records, Frontiers to,
                                EventTriggerKind by = EventTriggerKind::kImport) {
  return InternalDocDiff{InternalString(""), by, std::move(records), std::move(to)};
}

inline MapDelta map_set(std::string_view key, QuomValue value, Lamport lamport = 100) {
  MapDelta d;
  d.updated.emplace(InternalString(key), MapValue{std::move(value), lamport, 99});
  return d;
}

}  // namespace quom::doc_state_test
