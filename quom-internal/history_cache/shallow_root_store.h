// ShallowRootStore: the stored container states at a shallow root, as the history cache reads
// them to seed the entries that stand for the state before the trimmed history.
//
// The document state's store of trimmed-root states fills these callbacks; the cache holds it
// shared behind its own mutex (SharedShallowRootStore) and calls them only with that mutex held.
//
//   auto root = std::make_shared<sync::Mutex<ShallowRootStore>>(store_view);
//   cache.set_shallow_root_state(root);   // what the snapshot decoder does
//
// The decoded states are given in the shape the cache reads: a map's entries, a movable list's
// elements with the id of the list item each stands on and its items with their elements' values,
// a list's elements with their ids, a tree's nodes under the root and under the deleted root, a
// text's chunks in document order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/richtext/richtext_state_chunk.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/sync/mutex.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

struct ShallowMapState {
  std::vector<std::pair<InternalString, MapValue>> entries;
};

struct ShallowMovableListElement {
  IdLp elem;
  QuomValue value;
  // The op that created the list item at the element's current position; none when the state
  // has no item there.
  std::optional<IdFull> pos_item;
};

// One list item of a movable list: the id of the op unit that created it (an insert or a move),
// the element standing on it (none while the item is dead) and that element's value (Null then).
struct ShallowMovableListItem {
  IdFull id;
  std::optional<IdLp> elem;
  QuomValue value;
};

struct ShallowMovableListState {
  std::vector<ShallowMovableListElement> elements;
  std::vector<ShallowMovableListItem> items;  // by id: peer, then counter
};

// One element of a list, with the id of the insert unit that created it.
struct ShallowListElement {
  IdFull id;
  QuomValue value;
};

struct ShallowListState {
  std::vector<ShallowListElement> elements;  // by id: peer, then counter
};

struct ShallowTreeNode {
  TreeID id;
  TreeParentId parent;  // a node, the root or the deleted root
  FractionalIndex position;
  IdFull last_move_op;  // of the op that last moved the node
};

struct ShallowTreeState {
  std::vector<ShallowTreeNode> under_root;     // depth first
  std::vector<ShallowTreeNode> under_deleted;  // depth first
};

// A text: its characters and style anchors in document order. Text chunks share the store's
// text buffer.
struct ShallowTextState {
  std::vector<richtext::RichtextStateChunk> chunks;
};

// A state of a kind this build does not know.
struct ShallowOtherState {};

using ShallowContainerState =
    std::variant<ShallowMapState, ShallowMovableListState, ShallowTreeState, ShallowListState,
                 ShallowTextState, ShallowOtherState>;

struct ShallowRootStore {
  // The keys of the stored states in [start, end) (byte order); keys are container ids in their
  // byte form.
  std::function<std::vector<Bytes>(BytesView start, BytesView end)> scan_keys;
  // The containers whose states the store already holds in memory.
  std::function<std::vector<ContainerIdx>()> held_containers;
  // The container's decoded state, decoding it for mutation when not yet decoded (so that its
  // stored bytes are written again on the next flush); none when the store has no such
  // container; an error when its stored bytes do not decode.
  std::function<std::optional<Result<ShallowContainerState, QuomError>>(ContainerIdx)> decode_state;
};

using SharedShallowRootStore = std::shared_ptr<sync::Mutex<ShallowRootStore>>;

}  // namespace quom
