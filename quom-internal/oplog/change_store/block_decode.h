// The envelope of a change block and its readers short of a full parse.
//
//   block   counter_start   varint u32 (the Counter's bit pattern, no zig-zag)
//           counter_len     varint u32: end counter − counter_start
//           lamport_start   varint u32
//           lamport_len     varint u32: last change's Lamport + its length − lamport_start
//           n_changes       varint u32, at least 1
//           header, change_meta, cids, keys, positions, ops, delete_id_starts, values
//                           each a byte string (varint u64 length, the bytes)
//
// Nothing precedes the envelope; bytes after `values` are ignored. The readers go from cheap to
// dear: decode_block_range reads four numbers, decode_header the header section,
// decode_cids also the key table and container list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/oplog/change_store/block_meta_encode.h"
#include "quom-internal/oplog/change_store/once_cell.h"

namespace quom {

struct EncodedBlock {
  BlockEnvelopeNumbers numbers;
  // Views into the block's bytes (or into whatever the writer was handed).
  BytesView header;
  BytesView change_meta;
  BytesView cids;
  BytesView keys;
  BytesView positions;
  BytesView ops;
  BytesView delete_id_starts;
  BytesView values;

  Bytes encode() const;
  // A failure is DecodeError "Decode block error " and the compact decoder's message.
  static Result<EncodedBlock, QuomError> decode(BytesView bytes);
};

struct BlockRange {
  CounterSpan counter;  // half-open
  Lamport lamport_start = 0;
  Lamport lamport_end = 0;  // excluded
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

// The counter and Lamport ranges from the first four numbers alone. A number that cannot be read
// is DecodeError "Failed to read counter start: " (counter length, lamport start, lamport length)
// and the reader's message; a number out of range is DecodeDataCorruptionError.
Result<BlockRange, QuomError> decode_block_range(BytesView bytes);

Result<ChangesBlockHeader, QuomError> decode_header_from_doc(const EncodedBlock& doc);
Result<ChangesBlockHeader, QuomError> decode_header(BytesView bytes);

// The key table; any fault is DecodeDataCorruptionError.
Result<std::vector<InternalString>, QuomError> decode_keys(BytesView keys);

// The container list against the block's peer and key tables: the ContainerArena's own error, or
// DecodeDataCorruptionError for an index out of range.
Result<std::vector<ContainerID>, QuomError> decode_container_list(
    BytesView cids, std::span<const PeerID> peers, std::span<const InternalString> keys);

// `header` (decoded from `bytes` when null) with its keys and cids filled in; lists already filled
// are not decoded again.
Result<std::shared_ptr<ChangesBlockHeader>, QuomError> decode_cids(
    BytesView bytes, std::shared_ptr<ChangesBlockHeader> header);

// The key and container lists of a block whose header is not kept (an import's): decoded once
// into lists that hold a few inline, with decode_keys' and decode_container_list's failures.
struct InlineBlockTables {
  boost::container::small_vector<InternalString, 4> keys;
  boost::container::small_vector<ContainerID, 2> cids;

  Result<void, QuomError> decode_keys(const EncodedBlock& doc);
  // After decode_keys.
  Result<void, QuomError> decode_cids(const EncodedBlock& doc, std::span<const PeerID> peers);
};

// Fills the header's keys / cids cells if still empty.
Result<void, QuomError> ensure_keys(ChangesBlockHeader& h, const EncodedBlock& doc);
Result<void, QuomError> ensure_cids(ChangesBlockHeader& h, const EncodedBlock& doc);

// The causal-graph nodes of a block from its header alone: one node per change (length from the
// counters), merged with push_rle_element.
std::vector<AppDagNode> dag_nodes_of_header(const ChangesBlockHeader& h);

// The full decoding of the block of `block_size` bytes whose envelope is `doc` and whose header,
// decoded from it, is `h` (which gains its key and container lists), as ChangesBlockBytes::parse.
Result<std::vector<Change>, QuomError> parse_block_changes(const EncodedBlock& doc,
                                                           size_t block_size, ChangesBlockHeader& h,
                                                           const SharedArena& arena);
// The same decoding, checks and errors for a header that is not kept: the key and container lists
// go into the call's own InlineBlockTables and the header is only read.
Result<std::vector<Change>, QuomError> parse_block_changes_once(const EncodedBlock& doc,
                                                                size_t block_size,
                                                                const ChangesBlockHeader& h,
                                                                const SharedArena& arena);

// A block's bytes with its header decoded at most once and then shared.
class ChangesBlockBytes {
 public:
  explicit ChangesBlockBytes(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}

  const std::shared_ptr<const Bytes>& bytes() const { return bytes_; }
  // Decodes the header on first use; a failure leaves it empty for a later try.
  Result<void, QuomError> ensure_header() const;
  // The header, or null before ensure_header succeeded.
  std::shared_ptr<ChangesBlockHeader> header() const {
    const auto* h = header_.get();
    return h ? *h : nullptr;
  }
  // The full decoding into changes. Registers the block's containers and their parents in
  // `arena` (kept also when a later step fails); the bytes are left as they are and the header
  // only gains its key and container lists. Ops that do not exactly fill the changes the header
  // describes are DecodeDataCorruptionError (block_parse.cc).
  Result<std::vector<Change>, QuomError> parse(const SharedArena& arena) const;

 private:
  std::shared_ptr<const Bytes> bytes_;
  // Filled once, also through const holders: the header is a cache of the bytes.
  mutable OnceCell<std::shared_ptr<ChangesBlockHeader>> header_;
};

}  // namespace quom
