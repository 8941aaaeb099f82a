// The full decoding of a change block written by encode_block (block_encode.cc) into its changes.
//
// Besides the checks of each section, the ops must exactly fill the changes the header describes,
// so that received bytes cannot build changes that break the engine's invariants later: every
// change but the last covers at least one counter, the last none or more; every op has a length of
// at least one, lies inside one change, and has the length its content says (an op of a kind this
// engine does not know takes its row's); and the ops end at the block's end counter. The number of
// ops is bounded by the block's size as well, since run-length rows and empty values cost next to
// nothing.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include <boost/container/small_vector.hpp>

#include "base/byte_reader.h"
#include "base/utf8.h"
#include "quom-internal/encoding/columnar/rle.h"
#include "quom-internal/encoding/op_decode.h"
#include "quom-internal/encoding/op_rows.h"
#include "quom-internal/encoding/position_arena.h"
#include "quom-internal/encoding/value.h"
#include "quom-internal/oplog/change_store/block_decode.h"

namespace quom {
namespace {

QuomError corrupt_block() {
  return QuomError::DecodeDataCorruptionError{};
}

// Writers fill a block with ops worth about 4 KiB, each op worth at least a byte, so a real block
// holds a few thousand ops at most; a few bytes of run-length rows and empty values could
// otherwise stand for billions.
size_t max_ops_of_block(size_t block_bytes) {
  return (size_t{1} << 16) + block_bytes;
}

Result<std::vector<FractionalIndex>, QuomError> decode_positions(BytesView section) {
  std::vector<FractionalIndex> out;
  if (section.empty()) return out;
  std::vector<PositionDelta> rows = QUOM_TRY(PositionArena::decode(section));
  std::vector<Bytes> positions = QUOM_TRY(PositionArena::try_parse_to_positions(rows));
  out.reserve(positions.size());
  for (Bytes& p : positions) out.push_back(FractionalIndex::from_bytes(std::move(p)));
  return out;
}

// The changes with their metadata and no ops yet.
Result<std::vector<Change>, QuomError> changes_of_header(const ChangesBlockHeader& h,
                                                         const DecodedChangesMeta& meta) {
  std::vector<Change> changes;
  changes.reserve(h.n_changes);
  uint64_t offset = 0;
  for (size_t i = 0; i < h.n_changes; ++i) {
    // A change without ops may only close the block: the op walk below moves on at most one change
    // per op.
    const int64_t len = int64_t{h.counters[i + 1]} - h.counters[i];
    if (len < 0 || (len == 0 && i + 1 < h.n_changes)) return err(corrupt_block());
    Change c;
    c.id = ID{h.peer, h.counters[i]};
    c.lamport = h.lamports[i];
    c.deps = h.deps[i];
    c.timestamp = meta.timestamps[i];
    if (const uint32_t n = meta.message_lens[i]; n > 0) {
      const uint64_t end = offset + n;
      if (end > std::numeric_limits<uint32_t>::max() || end > meta.messages.size()) {
        return err(corrupt_block());
      }
      BytesView text = meta.messages.subspan(offset, n);
      if (!is_valid_utf8(text)) return err(corrupt_block());
      c.commit_msg = std::make_shared<const std::string>(as_chars(text));
      offset = end;
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

// Gives each change room for the ops that start in it, counted from the op rows' length column
// alone, a run at a time: pushing a change's ops one by one otherwise moves every op a dozen
// times as the list grows. At most `budget` ops are reserved in all (the block's size: a row
// costs about a byte, and run-length rows that cost less grow as before). Counting stops at a
// fault or a zero length, which the full reading of the rows refuses.
void reserve_ops(BytesView ops, const ChangesBlockHeader& h, size_t budget,
                 std::vector<Change>& changes) {
  std::array<BytesView, 4> columns;
  if (!open_column_group(ops, columns).ok()) return;
  RleDecoder<uint32_t> lens(columns[3]);
  int64_t counter = h.counter;
  size_t current = 0;
  uint64_t rows = 0;  // of the current change
  while (budget > 0 && current < changes.size()) {
    // A literal run's elements one by one, without a result each; a repeat run at once.
    uint32_t len = 0;
    uint64_t left = 1;
    if (!lens.next_in_run(len)) {
      auto run = lens.next_chunk(budget);
      if (!run.ok() || !*run) break;
      len = (*run)->value;
      left = (*run)->count;
    }
    if (len == 0) break;
    budget -= left;
    while (left > 0 && current < changes.size()) {
      const int64_t end = h.counters[current + 1];
      if (counter >= end) {
        changes[current++].ops.reserve(rows);
        rows = 0;
        continue;
      }
      // The rows of the run that start before the change ends.
      const uint64_t take =
          left == 1 ? 1 : std::min(left, static_cast<uint64_t>((end - counter + len - 1) / len));
      rows += take;
      left -= take;
      counter += static_cast<int64_t>(take) * len;
    }
  }
  if (current < changes.size() && rows > 0) changes[current].ops.reserve(rows);
}

// The parse itself; `tables` yields the key list (keys(), first) and the container list (cids())
// in the order the sections are checked.
template <class Tables>
Result<std::vector<Change>, QuomError> parse_with_tables(const EncodedBlock& doc, size_t block_size,
                                                         const ChangesBlockHeader& h,
                                                         Tables& tables, const SharedArena& arena) {
  const DecodedChangesMeta meta = QUOM_TRY(decode_changes_meta(doc.change_meta, h.n_changes));
  const std::span<const InternalString> keys = QUOM_TRY(tables.keys());
  const std::vector<FractionalIndex> positions = QUOM_TRY(decode_positions(doc.positions));
  const std::span<const ContainerID> cids = QUOM_TRY(tables.cids());
  IterableEncodedOp rows = QUOM_TRY(EncodedOps::decode_iter(doc.ops));
  const size_t max_ops = max_ops_of_block(block_size);
  std::vector<EncodedDeleteStartId> delete_id_rows;
  if (!doc.delete_id_starts.empty()) {
    delete_id_rows = QUOM_TRY(EncodedDeleteStartIds::decode(doc.delete_id_starts, max_ops));
  }
  DeleteStartIdQueue delete_ids(std::move(delete_id_rows));
  std::vector<Change> changes = QUOM_TRY(changes_of_header(h, meta));
  reserve_ops(doc.ops, h, block_size, changes);
  DecodedBlockBuffers buffers(doc.values.size());

  ByteReader values(doc.values);
  boost::container::small_vector<std::optional<ContainerIdx>, 4> registered(cids.size());
  size_t n_ops = 0;
  size_t current = 0;
  int64_t counter = h.counter;
  while (auto row = QUOM_TRY(rows.next())) {
    if (n_ops == max_ops) return err(corrupt_block());
    const Counter op_counter = static_cast<Counter>(counter);
    const ValueKind kind = ValueKind::from_u8(row->value_type);
    const auto read_content = [&]() -> Result<InnerContent, QuomError> {
      if (kind.code == ValueKind::kStr && row->container_index < cids.size() &&
          cids[row->container_index].container_type() == ContainerType::Text) {
        // A text insert, nearly every row of a text's history: its text is checked and counted
        // in one pass where it lies, with no string made for the value.
        const DecodeResult<BytesView> bytes = values.byte_string();
        if (!bytes.ok()) return err(corrupt_block());
        const std::optional<Utf8Counts> counts = count_valid_utf8(*bytes);
        if (!counts) return err(corrupt_block());
        return decode_text_insert(as_chars(*bytes), counts->chars, buffers, row->prop);
      }
      OwnedValue value = QUOM_TRY(Value::decode(kind, values, keys, h.peer, op_counter));
      if (row->container_index >= cids.size()) return err(corrupt_block());
      return decode_op(cids[row->container_index], value, delete_ids, buffers, h.peer_table(), keys,
                       positions, row->prop, h.peer, op_counter);
    };
    InnerContent content = QUOM_TRY(read_content());
    // Ops of kinds this engine does not know keep their row's length, so that a newer writer's
    // ops pass through and the counters stay covered.
    if (auto* future = std::get_if<FutureInnerContent>(&content.variant)) {
      future->unknown.len = row->len;
    }
    if (row->len == 0 || content.atom_len() != row->len) return err(corrupt_block());
    if (current >= h.n_changes) return err(corrupt_block());
    const int64_t end = counter + row->len;
    if (end > h.counters[current + 1]) return err(corrupt_block());
    std::optional<ContainerIdx>& idx = registered[row->container_index];
    if (!idx) idx = QUOM_TRY(arena.try_register_container(cids[row->container_index]));
    // Op::from_decoded's check, on the row: the op ends by the change's end, a Counter, so only a
    // row longer than the counter range can fail it. Built here, the op is not moved through a
    // result on its way.
    if (row->len > static_cast<uint32_t>(std::numeric_limits<Counter>::max())) {
      return err(corrupt_block());
    }
    // Into its change at once: a list of the block's ops in between grew and moved each op
    // twice more.
    changes[current].ops.push(Op{op_counter, *idx, std::move(content)});
    ++n_ops;
    counter = end;
    if (counter == h.counters[current + 1]) ++current;
  }
  if (counter != h.counters[h.n_changes]) return err(corrupt_block());

  // Pending list slices merge as their final ones would: over one list, where ranges join.
  buffers.finish([&](const auto& repoint) {
    for (Change& c : changes) c.ops.update_each(repoint);
  });

  for (const Change& c : changes) {
    for (const Op& op : c.ops) {
      Result<void, QuomError> children;
      op.content.visit_created_children([&](const ContainerID& child) {
        if (!children.ok()) return;
        auto child_idx = arena.try_register_container(child);
        if (!child_idx.ok()) {
          children = err(std::move(child_idx).error());
          return;
        }
        arena.set_parent(*child_idx, op.container);
      });
      QUOM_TRY(children);
    }
  }
  return changes;
}

struct HeaderTables {
  ChangesBlockHeader& h;
  const EncodedBlock& doc;
  Result<std::span<const InternalString>, QuomError> keys() {
    QUOM_TRY(ensure_keys(h, doc));
    return std::span<const InternalString>(*h.keys.get());
  }
  Result<std::span<const ContainerID>, QuomError> cids() {
    QUOM_TRY(ensure_cids(h, doc));
    return std::span<const ContainerID>(*h.cids.get());
  }
};

struct OwnTables {
  InlineBlockTables lists;
  const ChangesBlockHeader& h;
  const EncodedBlock& doc;
  Result<std::span<const InternalString>, QuomError> keys() {
    QUOM_TRY(lists.decode_keys(doc));
    return std::span<const InternalString>(lists.keys.data(), lists.keys.size());
  }
  Result<std::span<const ContainerID>, QuomError> cids() {
    QUOM_TRY(lists.decode_cids(doc, h.peer_table()));
    return std::span<const ContainerID>(lists.cids.data(), lists.cids.size());
  }
};

}  // namespace

Result<std::vector<Change>, QuomError> ChangesBlockBytes::parse(const SharedArena& arena) const {
  QUOM_TRY(ensure_header());
  const EncodedBlock doc = QUOM_TRY(EncodedBlock::decode(*bytes_));
  return parse_block_changes(doc, bytes_->size(), *header(), arena);
}

Result<std::vector<Change>, QuomError> parse_block_changes(const EncodedBlock& doc,
                                                           size_t block_size, ChangesBlockHeader& h,
                                                           const SharedArena& arena) {
  HeaderTables tables{h, doc};
  return parse_with_tables(doc, block_size, h, tables, arena);
}

Result<std::vector<Change>, QuomError> parse_block_changes_once(const EncodedBlock& doc,
                                                                size_t block_size,
                                                                const ChangesBlockHeader& h,
                                                                const SharedArena& arena) {
  OwnTables tables{{}, h, doc};
  return parse_with_tables(doc, block_size, h, tables, arena);
}

}  // namespace quom
