// Writes and reads the movable list body laid out in movable_list_state_snapshot.h.
#include "quom-internal/state/movable_list_state_snapshot.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/panic.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

namespace {

using state_text::in_context;
using state_text::kMovableListStateContext;

using IterableEncodedItemForFastSnapshot =
    ColumnRecordIter<DeltaRleColumn<uint64_t>, BoolRleColumn, BoolRleColumn>;
using IterableEncodedIdFull =
    ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>;
using IterableEncodedId = ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint32_t>>;

constexpr uint64_t kMovableListFieldCount = 4;
// Lamports the state encodings can write back (they keep them below 2^31).
constexpr Lamport kMaxLamport = 0x7fffffff;

QuomError movable_list_failed(std::string_view what) {
  return state_decode_error(in_context(kMovableListStateContext, what));
}

QuomError movable_list_failed(std::string_view what, const ColumnarError& e) {
  return movable_list_failed(std::string(what) + ": " + state_text::columnar_display(e));
}

struct MovableListTables {
  IterableEncodedItemForFastSnapshot item_rows;
  IterableEncodedIdFull item_ids;
  IterableEncodedId element_ids;
  IterableEncodedId value_set_ids;
};

ColumnarResult<MovableListTables> open_movable_list_tables(BytesView bytes) {
  ByteReader r(bytes);
  const uint64_t fields = QUOM_TRY(r.len());
  if (fields < kMovableListFieldCount) return err(ColumnarError(DecodeFailure::kShape));
  constexpr BadRunHeader kBad = BadRunHeader::kEndsColumn;
  auto item_rows = QUOM_TRY(IterableEncodedItemForFastSnapshot::open_group(r, kBad));
  auto item_ids = QUOM_TRY(IterableEncodedIdFull::open_group(r, kBad));
  auto element_ids = QUOM_TRY(IterableEncodedId::open_group(r, kBad));
  auto value_set_ids = QUOM_TRY(IterableEncodedId::open_group(r, kBad));
  return MovableListTables{std::move(item_rows), std::move(item_ids), std::move(element_ids),
                           std::move(value_set_ids)};
}

// Builds the state from the rows; one instance per decode.
class MovableListReader {
 public:
  MovableListReader(ContainerIdx idx, const std::vector<PeerID>& peers, const QuomList& values,
                    MovableListTables t, const VersionVector* covered)
      : peers_(peers), values_(values), t_(std::move(t)), state_(idx), covered_(covered) {}

  Result<MovableListState, QuomError> run() && {
    bool sentinel = true;
    while (true) {
      auto row = t_.item_rows.next();
      if (!row.ok())
        return err(movable_list_failed(state_text::kMovableListInvalidItem, row.error()));
      if (!*row) break;
      const auto [hidden_after, elem_is_item_id, last_set_is_elem_id] = **row;
      if (!sentinel) QUOM_TRY(visible_item(elem_is_item_id, last_set_is_elem_id));
      sentinel = false;
      for (uint64_t i = 0; i < hidden_after; ++i) {
        const IdFull id = QUOM_TRY(item_id(state_text::kMovableListMissingInvisibleItemId,
                                           state_text::kMovableListInvalidInvisibleItemId));
        state_.push_inner(id, std::nullopt);
      }
    }
    if (sentinel) return err(movable_list_failed(state_text::kMovableListMissingSentinel));
    QUOM_TRY(used_up(t_.element_ids, state_text::kMovableListUnusedElementId,
                     state_text::kMovableListInvalidExtraElementId));
    QUOM_TRY(used_up(t_.item_ids, state_text::kMovableListUnusedListItemId,
                     state_text::kMovableListInvalidExtraListItemId));
    QUOM_TRY(used_up(t_.value_set_ids, state_text::kMovableListUnusedLastSetId,
                     state_text::kMovableListInvalidExtraLastSetId));
    if (next_value_ != values_.size())
      return err(movable_list_failed(state_text::kMovableListUnusedListValue));
    return std::move(state_);
  }

 private:
  Result<PeerID, QuomError> peer(uint64_t index) const {
    if (index >= peers_.size()) return err(movable_list_failed(state_text::kPeerIndexOutOfRange));
    const PeerID p = peers_[static_cast<size_t>(index)];
    if (p == kPeerIdMax) return err(movable_list_failed(state_text::kMovableListReservedPeer));
    return p;
  }

  // The next item id, refused when an item of the state has it already.
  Result<IdFull, QuomError> item_id(std::string_view missing, std::string_view invalid) {
    auto row = t_.item_ids.next();
    if (!row.ok()) return err(movable_list_failed(invalid, row.error()));
    if (!*row) return err(movable_list_failed(missing));
    const auto [peer_index, counter, delta] = **row;
    const PeerID p = QUOM_TRY(peer(peer_index));
    const Lamport lamport =
        QUOM_TRY(decode_lamport_from_delta(counter, delta, kMovableListStateContext));
    const IdFull id{p, lamport, counter};
    if (covered_ != nullptr && !covered_->includes_id(id.id())) {
      return err(movable_list_failed(state_text::kMovableListItemOutsideHistory));
    }
    if (state_.inner().item_leaf(id.idlp())) {
      return err(movable_list_failed(state_text::kMovableListDuplicateListItemId));
    }
    return id;
  }

  Result<IdLp, QuomError> id_lp(IterableEncodedId& ids, std::string_view missing,
                                std::string_view invalid) {
    auto row = ids.next();
    if (!row.ok()) return err(movable_list_failed(invalid, row.error()));
    if (!*row) return err(movable_list_failed(missing));
    const auto [peer_index, lamport] = **row;
    const PeerID p = QUOM_TRY(peer(peer_index));
    if (lamport > kMaxLamport)
      return err(movable_list_failed(state_text::kMovableListElementLamportOverflow));
    return IdLp{p, lamport};
  }

  Result<void, QuomError> visible_item(bool elem_is_item_id, bool last_set_is_elem_id) {
    const IdFull item = QUOM_TRY(item_id(state_text::kMovableListMissingListItemId,
                                         state_text::kMovableListInvalidListItemId));
    IdLp elem = item.idlp();
    if (!elem_is_item_id) {
      elem = QUOM_TRY(id_lp(t_.element_ids, state_text::kMovableListMissingElementId,
                            state_text::kMovableListInvalidElementId));
    }
    const CompactIdLp elem_id = CompactIdLp::from(elem);
    if (state_.inner().element(elem_id) != nullptr) {
      return err(movable_list_failed(state_text::kMovableListDuplicateElementId));
    }
    IdLp last_set = elem;
    if (!last_set_is_elem_id) {
      last_set = QUOM_TRY(id_lp(t_.value_set_ids, state_text::kMovableListMissingLastSetId,
                                state_text::kMovableListInvalidLastSetId));
    }
    if (next_value_ == values_.size())
      return err(movable_list_failed(state_text::kMovableListMissingListValue));
    // A child container has one creating op, hence one element; the child index keeps one holder.
    const ContainerID* child = values_[next_value_].get_if<ContainerID>();
    if (child != nullptr && state_.contains_child(*child)) {
      return err(movable_list_failed(state_text::kMovableListDuplicateChildContainer));
    }
    state_.push_inner(item, std::pair{elem_id, movable_list::Element{values_[next_value_++],
                                                                     last_set, item.idlp()}});
    return {};
  }

  template <class Iter>
  static Result<void, QuomError> used_up(Iter& it, std::string_view unused,
                                         std::string_view invalid) {
    auto row = it.next();
    if (!row.ok()) return err(movable_list_failed(invalid, row.error()));
    if (*row) return err(movable_list_failed(unused));
    return {};
  }

  const std::vector<PeerID>& peers_;
  const QuomList& values_;
  MovableListTables t_;
  MovableListState state_;
  const VersionVector* covered_;
  size_t next_value_ = 0;
};

}  // namespace

ValuePart<LazyDecodedValue> FastStateSnapshot<MovableListState>::decode_value(BytesView body) {
  auto [items, used] = QUOM_TRY(decode_list_value_part(body));
  return std::pair{LazyDecodedValue::plain(QuomValue(std::move(items))), used};
}

void FastStateSnapshot<MovableListState>::encode_snapshot_fast(const MovableListState& state,
                                                               ByteWriter& w) {
  const movable_list::InnerState& inner = state.inner();
  w.len(state.len());
  ValueRegister<PeerID> peers;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, BoolRleColumn, BoolRleColumn> item_rows;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>
      item_ids;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint32_t>> element_ids;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint32_t>> value_set_ids;
  // The last row stays open while dead items after it are counted.
  uint64_t hidden_after = 0;
  bool elem_is_item_id = true;
  bool last_set_is_elem_id = true;
  for (const movable_list::ListItem& item : inner.items()) {
    item_ids.push(peers.register_value(item.id.peer), item.id.counter,
                  lamport_delta_for_encoding(item.id.lamport, item.id.counter));
    const std::optional<CompactIdLp> elem_id = item.pointed_by.get();
    if (!elem_id) {
      ++hidden_after;
      continue;
    }
    const movable_list::Element* elem = inner.element(*elem_id);
    if (elem == nullptr) QUOM_PANIC("a movable list item stands for an element it lacks");
    item_rows.push(hidden_after, elem_is_item_id, last_set_is_elem_id);
    hidden_after = 0;
    elem_is_item_id = elem_id->to_idlp() == item.id.idlp();
    last_set_is_elem_id = elem->value_id == elem_id->to_idlp();
    if (!elem_is_item_id) {
      element_ids.push(peers.register_value(elem_id->peer()), elem_id->lamport());
    }
    if (!last_set_is_elem_id) {
      value_set_ids.push(peers.register_value(elem->value_id.peer), elem->value_id.lamport);
    }
    elem->value.serialize(w);
  }
  item_rows.push(hidden_after, elem_is_item_id, last_set_is_elem_id);
  write_peer_table(w, peers.values());
  w.len(kMovableListFieldCount);
  std::move(item_rows).write_group(w);
  std::move(item_ids).write_group(w);
  std::move(element_ids).write_group(w);
  std::move(value_set_ids).write_group(w);
}

Result<MovableListState, QuomError> FastStateSnapshot<MovableListState>::decode_snapshot_fast(
    ContainerIdx idx, QuomValue value, BytesView meta, const StateDecodeContext& ctx) {
  const auto* list = value.get_if<QuomListValue>();
  if (list == nullptr) return err(movable_list_failed(state_text::kMovableListValueNotList));
  auto [peers, table] = QUOM_TRY(decode_peer_table(meta, kMovableListStateContext));
  auto tables = open_movable_list_tables(table);
  if (!tables.ok()) {
    return err(movable_list_failed(state_text::kMovableListInvalidMetadata, tables.error()));
  }
  return MovableListReader(idx, peers, list->get(), std::move(tables).value(), ctx.covered).run();
}

}  // namespace quom
