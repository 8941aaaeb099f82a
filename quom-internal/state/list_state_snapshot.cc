// Writes and reads the list body laid out in list_state_snapshot.h.
#include "quom-internal/state/list_state_snapshot.h"

#include <tuple>
#include <vector>

#include "base/panic.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"

namespace quom {

namespace {

using state_text::in_context;
using state_text::kListStateContext;

using IdColumns =
    ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>;
using IdRow = IdColumns::Row;

QuomError list_failed(std::string_view what) {
  return state_decode_error(in_context(kListStateContext, what));
}

QuomError invalid_id_table(std::string_view display) {
  return state_decode_error(state_text::list_invalid_id_table(display));
}

// The id rows, as many as there are values if the columns agree. One run header may stand for
// a billion rows, so at most one row beyond the values is taken; the rest of every column is
// checked without building rows, and its faults come before the count mismatch.
Result<std::vector<IdRow>, QuomError> read_id_rows(BytesView table, size_t values) {
  auto opened = IdColumns::open(table, BadRunHeader::kEndsColumn);
  if (!opened.ok()) return err(invalid_id_table(state_text::columnar_display(opened.error())));
  IdColumns& it = *opened;
  std::vector<IdRow> rows;
  rows.reserve(values);
  while (rows.size() <= values) {
    auto row = it.next();
    if (!row.ok()) return err(invalid_id_table(state_text::failing_column_display()));
    if (!*row) break;
    rows.push_back(**row);
  }
  if (!it.skip_rest().ok()) return err(invalid_id_table(state_text::failing_column_display()));
  if (rows.size() != values) return err(state_decode_error(state_text::kListIdValueLengthMismatch));
  return rows;
}

}  // namespace

ValuePart<LazyDecodedValue> FastStateSnapshot<ListState>::decode_value(BytesView body) {
  auto [items, used] = QUOM_TRY(decode_list_value_part(body));
  return std::pair{LazyDecodedValue::plain(QuomValue(std::move(items))), used};
}

void FastStateSnapshot<ListState>::encode_snapshot_fast(const ListState& state, ByteWriter& w) {
  w.len(state.len());
  ValueRegister<PeerID> peers;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>
      ids;
  for (const Elem& elem : state.entries()) {
    elem.v.serialize(w);
    ids.push(peers.register_value(elem.id.peer), elem.id.counter,
             lamport_delta_for_encoding(elem.id.lamport, elem.id.counter));
  }
  write_peer_table(w, peers.values());
  w.raw(std::move(ids).finish());
}

Result<ListState, QuomError> FastStateSnapshot<ListState>::decode_snapshot_fast(
    ContainerIdx idx, QuomValue value, BytesView meta, const StateDecodeContext&) {
  const auto* list = value.get_if<QuomListValue>();
  if (list == nullptr) QUOM_PANIC("a list state decodes from a list value");
  const QuomList& values = list->get();
  auto [peers, table] = QUOM_TRY(decode_peer_table(meta, kListStateContext));
  const std::vector<IdRow> rows = QUOM_TRY(read_id_rows(table, values.size()));

  ListState state(idx);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& [peer_index, counter, delta] = rows[i];
    if (peer_index >= peers.size()) return err(list_failed(state_text::kPeerIndexOutOfRange));
    const Lamport lamport = QUOM_TRY(decode_lamport_from_delta(counter, delta, kListStateContext));
    state.insert(i, values[i], IdFull{peers[static_cast<size_t>(peer_index)], lamport, counter});
  }
  return state;
}

}  // namespace quom
