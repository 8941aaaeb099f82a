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
// elements with the id of the list item each stands on, a tree's nodes under the root and under
// the deleted root.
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

struct ShallowMovableListState {
  std::vector<ShallowMovableListElement> elements;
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

// A state of any other kind (text, list, a kind this build does not know).
struct ShallowOtherState {};

using ShallowContainerState =
    std::variant<ShallowMapState, ShallowMovableListState, ShallowTreeState, ShallowOtherState>;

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
