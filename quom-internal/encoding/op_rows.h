// The op rows of a change block and the start ids of its sequence deletions, both column records:
//
//   EncodedOps              one row per op, in op order (changes in order, each change's ops in
//                           counter order)
//     container_index       DeltaRleColumn<u32>  index into the block's container list
//     prop                  DeltaRleColumn<i32>  a position, a key-table index or 0, by op kind
//     value_type            RleColumn<u8>        ValueKind code, bit 7 set for codes 17 and above
//     len                   RleColumn<u32>       the op's atom length: how far the counter moves
//
//   EncodedDeleteStartIds   one row per text, list or movable-list deletion, in op order
//     peer_idx              DeltaRleColumn<u64>  peer-table index of the start id's peer
//     counter               DeltaRleColumn<i32>  the start id's counter
//     len                   DeltaRleColumn<i64>  the deletion's signed length
//
// Rows of one change differ little: container indexes and positions move by steady steps, value
// kinds and lengths repeat, so a run of typing costs a few bytes for all its rows. A block without
// deletions leaves its start-id section empty.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/encoding/columnar/column_record.h"

namespace quom {

struct EncodedOp {
  uint32_t container_index = 0;
  int32_t prop = 0;
  uint8_t value_type = 0;
  uint32_t len = 0;
  friend bool operator==(const EncodedOp&, const EncodedOp&) = default;
};

using EncodedOpsRecord = ColumnRecordIter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>,
                                          RleColumn<uint8_t>, RleColumn<uint32_t>>;

// The lazy reader of an `ops` section: one value from each column per step, ending with the
// shortest column. A fault inside a column appears at the step that meets it.
class IterableEncodedOp {
 public:
  // The next row, nullopt at the end, or the column fault.
  ColumnarResult<std::optional<EncodedOp>> next();

 private:
  friend struct EncodedOps;
  explicit IterableEncodedOp(EncodedOpsRecord record) : record_(std::move(record)) {}
  EncodedOpsRecord record_;
};

struct EncodedOps {
  static Bytes encode(std::span<const EncodedOp> rows);
  // Reads the counts and column lengths; `bytes` must outlive the iterator.
  static ColumnarResult<IterableEncodedOp> decode_iter(BytesView bytes);
};

struct EncodedDeleteStartId {
  uint64_t peer_idx = 0;
  Counter counter = 0;
  int64_t len = 0;
  friend bool operator==(const EncodedDeleteStartId&, const EncodedDeleteStartId&) = default;
};

struct EncodedDeleteStartIds {
  // REQUIRES: ids non-empty (a block without deletions writes no section at all).
  static Bytes encode(std::span<const EncodedDeleteStartId> ids);
  // The eager record reader: every row or the first fault; more than `max_rows` rows are a
  // column-decoding fault (each deletion takes one row, so a block passes its op budget).
  static ColumnarResult<std::vector<EncodedDeleteStartId>> decode(BytesView bytes,
                                                                  size_t max_rows = SIZE_MAX);
};

}  // namespace quom
