// The header and change metadata sections of a change block.
//
//   header       P                        LEB128, the number of peers
//                peers                    P × 8 bytes little-endian; entry 0 is the block's peer
//                lengths                  LEB128 each: the length of every change but the last
//                self-dep flags           BoolRleColumn, one per change
//                other-dep counts         RleColumn<u64>, one per change
//                other-dep peer indexes   RleColumn<u64>, D values (D = sum of the counts)
//                other-dep counters       DeltaOfDeltaColumn<u32>, D values
//                lamports                 DeltaOfDeltaColumn<u32>, one per change but the last
//
//   change_meta  timestamps               DeltaOfDeltaColumn<i64>, one per change
//                message lengths          RleColumn<u32>, one per change, 0 for none
//                messages                 their UTF-8 bytes back to back
//
// The columns are unframed: each is read for a known number of values and the next item starts
// right after it. The last change's length and Lamport time follow from the envelope. A dependency
// on the block's own peer is written as the self-dep flag alone, whatever its counter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/byte_reader.h"
#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/oplog/change_store/once_cell.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

// What the header and metadata sections keep of one change.
struct BlockChangeSummary {
  Counter counter = 0;
  int32_t len = 0;  // atoms covered
  Lamport lamport = 0;
  Frontiers deps;
  int64_t timestamp = 0;
  std::optional<std::string> message;
};

struct EncodedChangesMeta {
  Bytes header;
  Bytes change_meta;
};

// Writes both sections for `changes` (non-empty, consecutive, of the peer at index 0 of `peers`).
// Dependency peers are registered in `peers` after whatever it already holds.
EncodedChangesMeta encode_changes_header_and_meta(std::span<const BlockChangeSummary> changes,
                                                  ValueRegister<PeerID>& peers);

struct ChangesBlockHeader {
  // A block that arrives in an import mostly holds one change of one peer with one dependency:
  // its lists stay inline.
  template <class T, size_t N>
  using List = boost::container::small_vector<T, N>;

  PeerID peer = 0;
  Counter counter = 0;
  size_t n_changes = 0;
  List<PeerID, 2> peers;      // never empty
  List<Counter, 2> counters;  // n_changes + 1: each change's start, then the block's end
  List<Lamport, 1> lamports;  // n_changes
  List<Frontiers, 1> deps;    // n_changes
  OnceCell<std::vector<InternalString>> keys;  // filled on demand
  OnceCell<std::vector<ContainerID>> cids;     // filled on demand

  std::span<const PeerID> peer_table() const { return {peers.data(), peers.size()}; }
};

// The envelope numbers the header section is read against.
struct BlockEnvelopeNumbers {
  uint32_t counter_start = 0;
  uint32_t counter_len = 0;
  uint32_t lamport_start = 0;
  uint32_t lamport_len = 0;
  uint32_t n_changes = 0;
};

// Decodes the header section. Every failure is DecodeError "Decode block error: ..." naming the
// check, or "Decode block error " and a LEB128 reader message. Bytes after the Lamport column are
// ignored.
Result<ChangesBlockHeader, QuomError> decode_changes_header(BytesView header,
                                                            const BlockEnvelopeNumbers& env);

struct DecodedChangesMeta {
  ChangesBlockHeader::List<int64_t, 2> timestamps;
  ChangesBlockHeader::List<uint32_t, 2> message_lens;
  BytesView messages;  // a view into the section
};

// Timestamps of at most this magnitude can be written in any order: every difference and
// delta-of-delta of two of them fits a signed 64-bit integer.
inline constexpr int64_t kMaxTimestampMagnitude = (int64_t{1} << 61) - 1;

// Reads the two columns of `n_changes` values each; a column fault or a timestamp beyond
// kMaxTimestampMagnitude is DecodeDataCorruptionError.
Result<DecodedChangesMeta, QuomError> decode_changes_meta(BytesView change_meta, size_t n_changes);

// The texts of the 64-bit LEB128 reader that the header and the range reader use.
inline constexpr std::string_view kLebEndText = "failed to fill whole buffer";
inline constexpr std::string_view kLebTooLargeText =
    "The number being read is larger than can be represented";

// An unsigned LEB128 number of up to 64 bits; the failure is one of the texts above.
Result<uint64_t, std::string_view> read_leb128_u64(ByteReader& r);

}  // namespace quom
