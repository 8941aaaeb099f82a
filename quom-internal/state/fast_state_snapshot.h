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

#include <functional>
#include <optional>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "quom-common/container_id.h"
#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/state/lazy_value.h"

namespace quom {

class VersionVector;

// A tree op of the stored history as a loaded tree state is checked against it.
struct StoredTreeMove {
  std::optional<ContainerID> container;  // none: the id's op is not a tree op
  TreeID target;
  TreeParentId parent = TreeParentId::Deleted{};  // also for a delete
};
// The op of an id, none when the stored history does not hold it (before a shallow start).
using TreeMoveLookup = std::function<std::optional<StoredTreeMove>(const ID&)>;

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
  // With `covered`, the history's ops: a loaded tree node must hang where its last move put it,
  // or a checkout that retreats the history's moves leaves it under a node it removed.
  const TreeMoveLookup* tree_moves = nullptr;
  // The entry's container, set by the store's load check (its index there is a throw-away one).
  std::optional<ContainerID> container = std::nullopt;
};

template <class S>
struct FastStateSnapshot;

}  // namespace quom
