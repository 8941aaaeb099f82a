// FastStateSnapshot<S>: the stored-entry codec of one container state kind S. Each kind
// specialises it beside its state with three operations, in the order an entry is read:
//
//   static void encode_snapshot_fast(const S& state, ByteWriter& w);
//       appends the entry body: the value part, then the metadata part
//   static ValuePart<LazyDecodedValue> decode_value(BytesView body);
//       reads the value part at the start of the body; returns it and the bytes it took
//   static Result<S, QuomError> decode_snapshot_fast(ContainerIdx idx, QuomValue value,
//                                                    BytesView meta, const StateDecodeContext&);
//       builds the state from the decoded value and the metadata part (the rest of the body)
//
// Decoders never keep a partly built state: an error leaves nothing behind.
#pragma once

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/state/lazy_value.h"

namespace quom {

class VersionVector;

// What a kind decoder may need besides the bytes.
struct StateDecodeContext {
  SharedArena arena;
  Configure config;
  // The document's peer at the time of the call (a tree state keeps it).
  PeerID peer = 0;
  // Only check the body: a kind that honours it reads and checks every byte as usual but copies
  // no text into the arena and builds no state, returning an empty one on success (the store's
  // load check). ContainerWrapper::decode_state stays lazy under it, whatever the kind.
  bool check_only = false;
  // The history the state belongs to, when known: a kind that honours it refuses ids of ops the
  // history does not hold (a tree node or move, a movable-list item), which its later diffs would
  // meet as a second holder of one place.
  const VersionVector* covered = nullptr;
};

template <class S>
struct FastStateSnapshot;

}  // namespace quom
