// Writers and reader of the fast updates body (fast_updates.h).
#include "quom-internal/encoding/fast_updates.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "base/byte_reader.h"
#include "quom-internal/encoding/oplog_section.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {
namespace {

constexpr int64_t kCounterEnd = int64_t{std::numeric_limits<Counter>::max()};

QuomError decode_error(std::string_view text) {
  return QuomError::DecodeError{std::string(text)};
}

ChangeStore temporary_store(const OpLog& oplog) {
  return ChangeStore::new_mem(oplog.arena(), oplog.change_store().merge_interval());
}

// Copies the part of each stored change inside [start, end) of `peer` into `store`. False when a
// stored block could not be read (the change store has recorded it).
bool copy_range(const OpLog& oplog, PeerID peer, int64_t start, int64_t end, ChangeStore& store) {
  start = std::min(start, kCounterEnd);
  end = std::min(end, kCounterEnd);
  if (start >= end) return true;
  const IdSpan span{peer, CounterSpan{static_cast<Counter>(start), static_cast<Counter>(end)}};
  Result<std::vector<BlockChangeRange>, QuomError> ranges =
      oplog.change_store().iter_blocks_inner(span, /*strict=*/true);
  if (!ranges.ok()) return false;
  for (const BlockChangeRef& ref : ChangeStore::iter_changes(*ranges)) {
    const Change& change = *ref;
    const auto len = static_cast<int64_t>(change.atom_len());
    const int64_t from = std::clamp(start - change.id.counter, int64_t{0}, len);
    const int64_t to = std::clamp(end - change.id.counter, int64_t{0}, len);
    if (from >= to) continue;
    if (from == 0 && to == len) {
      store.insert_change_inner(change, /*split=*/false, /*merge=*/false);
    } else {
      store.insert_change_inner(change.slice(static_cast<size_t>(from), static_cast<size_t>(to)),
                                /*split=*/false, /*merge=*/false);
    }
  }
  return true;
}

void sort_by_lamport(std::vector<Change>& changes) {
  if (changes.size() < 2) return;
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    if (a.lamport != b.lamport) return a.lamport < b.lamport;
    if (a.id.peer != b.id.peer) return a.id.peer < b.id.peer;
    return a.id.counter < b.id.counter;
  });
}

Result<std::vector<Change>, QuomError> decode_updates_body(const OpLog& oplog, BytesView body) {
  std::vector<Change> changes;
  ByteReader reader(body);
  while (reader.remaining() > 0) {
    DecodeResult<uint64_t> len = reader.varint_u64();
    if (!len.ok()) return err(decode_error("decode_updates: invalid block length"));
    const size_t offset = reader.position();
    if (*len > std::numeric_limits<size_t>::max() - offset) {
      return err(decode_error("decode_updates: block length overflow"));
    }
    if (offset + *len > body.size()) {
      return err(decode_error("decode_updates: truncated block payload"));
    }
    BytesView block_bytes = reader.take(static_cast<size_t>(*len)).value();
    // The changes own what they keep: the block is read in place, its envelope once.
    const EncodedBlock doc = QUOM_TRY(EncodedBlock::decode(block_bytes));
    const ChangesBlockHeader header = QUOM_TRY(decode_header_from_doc(doc));
    const Counter end = header.counters.back();
    const ID first{header.peer, header.counter};
    if (end <= oplog.dag().vv().get(header.peer) &&
        oplog.change_store().contains_encoded_block(first, block_bytes)) {
      continue;
    }
    std::vector<Change> parsed =
        QUOM_TRY(parse_block_changes_once(doc, block_bytes.size(), header, oplog.arena()));
    if (changes.empty()) {
      changes = std::move(parsed);
    } else {
      for (Change& c : parsed) changes.push_back(std::move(c));
    }
  }
  sort_by_lamport(changes);
  return changes;
}

Result<std::vector<Change>, QuomError> decode_snapshot_oplog_section(const OpLog& oplog,
                                                                     BytesView body) {
  ByteReader reader(body);
  DecodeResult<uint32_t> len = reader.u32_le();
  if (!len.ok()) return err(decode_error("decode_oplog: missing length prefix"));
  if (uint64_t{*len} + 4 > body.size()) {
    return err(decode_error("decode_oplog: invalid oplog length"));
  }
  // The state and shallow-root sections that follow are not read: only history is imported.
  SectionChanges section = QUOM_TRY(decode_oplog_section(oplog, body.subspan(4, *len)));
  sort_by_lamport(section.changes);
  std::vector<Change> left =
      QUOM_TRY(oplog.check_and_trim_known_part_in_arena(std::move(section.changes), section.arena));
  return reexpress_changes(std::move(left), section.arena, oplog.arena());
}

}  // namespace

void export_fast_updates(const QuomDoc& doc, const VersionVector& from, Bytes& out) {
  auto oplog = doc.inner()->oplog->lock();
  ChangeStore store = temporary_store(*oplog);
  const ImVersionVector& shallow_start = oplog->dag().shallow_root_vv();
  for (const auto& [peer, end] : oplog->dag().vv()) {
    const int64_t from_counter = std::max<int64_t>(from.get(peer), 0);
    if (end <= from_counter) continue;
    const int64_t start = std::max<int64_t>(from_counter, shallow_start.get(peer).value_or(0));
    if (!copy_range(*oplog, peer, start, end, store)) return;
  }
  encode_blocks_in_store(std::move(store), oplog->arena(), out);
}

void export_fast_updates_in_range(const OpLog& oplog, std::span<const IdSpan> spans, Bytes& out) {
  std::map<PeerID, std::vector<std::pair<int64_t, int64_t>>> by_peer;
  for (const IdSpan& span : spans) {
    const int64_t s = span.counter.start;
    const int64_t e = span.counter.end;
    const int64_t start = e >= s ? std::max<int64_t>(s, 0) : std::max<int64_t>(e + 1, 0);
    const int64_t end = e >= s ? std::max<int64_t>(e, 0) : std::max<int64_t>(s + 1, 0);
    if (start < end) by_peer[span.peer].emplace_back(start, end);
  }
  size_t passes = 0;
  for (auto& [peer, ranges] : by_peer) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& r : ranges) {
      if (!merged.empty() && r.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges = std::move(merged);
    passes = std::max(passes, ranges.size());
  }
  for (size_t pass = 0; pass < passes; ++pass) {
    ChangeStore store = temporary_store(oplog);
    for (const auto& [peer, ranges] : by_peer) {
      if (pass >= ranges.size()) continue;
      if (!copy_range(oplog, peer, ranges[pass].first, ranges[pass].second, store)) return;
    }
    encode_blocks_in_store(std::move(store), oplog.arena(), out);
  }
}

Result<std::vector<Change>, QuomError> decode_oplog_changes(const OpLog& oplog,
                                                            const ParsedBlob& blob,
                                                            bool /*lenient_values*/) {
  switch (blob.mode) {
    case BlobMode::kFastUpdates:
      return decode_updates_body(oplog, blob.body);
    case BlobMode::kFastSnapshot:
      return decode_snapshot_oplog_section(oplog, blob.body);
    case BlobMode::kDeprecatedUpdates:
    case BlobMode::kDeprecatedSnapshot:
    case BlobMode::kAuto:
      break;
  }
  return err(QuomError::ImportUnsupportedEncodingMode{});
}

Result<ImportStatus, QuomError> decode_oplog(OpLog& oplog, const ParsedBlob& blob,
                                             bool lenient_values) {
  std::vector<Change> changes = QUOM_TRY(decode_oplog_changes(oplog, blob, lenient_values));
  changes = QUOM_TRY(oplog.check_and_trim_known_part_in_arena(std::move(changes), oplog.arena()));
  Result<ApplyDecodedChangesResult, QuomError> applied =
      apply_decoded_changes_to_oplog(oplog, std::move(changes));
  if (!applied.ok()) return err(std::move(applied).error());
  if (applied->depends_on_outdated) {
    return err(QuomError::ImportUpdatesThatDependsOnOutdatedVersion{});
  }
  return std::move(applied->status);
}

}  // namespace quom
