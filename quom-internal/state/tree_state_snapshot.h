// The stored-entry body of a tree container. A tree has no value part: its value is computed from
// the decoded state, so reading the value decodes the whole body.
//
//   peer table   entry_readers.h
//   tree         a record of four fields (field count 4), to the end of the entry:
//     ids          peer index (DeltaRle u64), counter (DeltaRle i32): the node's TreeID
//     nodes        parent_ref (DeltaRle u64: 0 the root, 1 the deleted root, k + 2 the node of
//                  row k), last move peer index (DeltaRle u64), counter (DeltaRle i32) and
//                  Lamport - counter (DeltaRle i32), position index (PlainSize)
//     positions    byte string: the distinct positions of all nodes in ascending byte order, as a
//                  PositionArena (no bytes at all when there are none)
//     reserved     byte string, written empty
//
// One row per node in both row vectors: the live nodes, then the deleted ones, each walked with
// TreeState::_bfs_all_nodes, so a parent's row always comes before its children's.
//
// An empty tree:
//   00 | 04 | 02 00 00 | 05 00 00 00 00 01 00 | 00 | 00
#pragma once

#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/tree_state.h"

namespace quom {

template <>
struct FastStateSnapshot<TreeState> {
  static void encode_snapshot_fast(const TreeState& state, ByteWriter& w);
  // The empty value part: Null, no bytes taken.
  static ValuePart<LazyDecodedValue> decode_value(BytesView body);
  // `value` is ignored. Besides the row checks, refuses parent cycles and positions that would
  // total more than kMaxTreePositionBytes. With `ctx.check_only` every check runs and an empty
  // state is returned.
  static Result<TreeState, QuomError> decode_snapshot_fast(ContainerIdx idx, QuomValue value,
                                                           BytesView meta,
                                                           const StateDecodeContext& ctx);
};

// The most position bytes one tree entry may rebuild (64 MiB).
inline constexpr uint64_t kMaxTreePositionBytes = uint64_t{64} << 20;

}  // namespace quom
