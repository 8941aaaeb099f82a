// The child containers that a change creates, gathered before the change is applied so that
// each child is registered in the arena and present in the container store when its parent's
// state refers to it. Most changes create none or one, hence the two inline places.
#pragma once

#include <vector>

#include <boost/container/small_vector.hpp>

#include "quom-common/container_id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"

namespace quom {

using CreatedChildren = boost::container::small_vector<ContainerID, 2>;

// Registers each container that the local op places, with the op's container as its parent
// (replacing any link recorded before): a container value set in a map or a movable list, the
// container values among inserted list values, and for every tree op (create, move or delete) the
// node's metadata map.
void register_children_placed_by(const RawOp& raw, const SharedArena& arena);

// The containers a stored op creates (InnerContent::visit_created_children), in its order.
CreatedChildren children_created_by(const InnerContent& content);

// The containers an internal diff creates, in its order: container values inserted by a list
// diff, new container values of a map diff, the metadata maps of nodes a tree diff creates, and
// container values of a movable-list diff's elements. Text and unknown diffs create none.
CreatedChildren children_created_by(const InternalDiff& diff);

// The metadata map of a tree node: a normal map named by the node's id.
inline ContainerID tree_meta_map_id(TreeID node) {
  return ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
}

// Registers the metadata map of `node`, a node of `tree`, and hangs it below the tree unless a
// link was already learned (the node may have been created before, then moved elsewhere).
ContainerIdx register_tree_meta_map(TreeID node, ContainerIdx tree, const SharedArena& arena);

// The container values among a list's elements or a map's entry values (in the map's order):
// the children a list or map state's value holds. Other values hold none.
std::vector<ContainerID> container_values_in(const QuomValue& value);

using ChildIdxs = boost::container::small_vector<ContainerIdx, 2>;

// The child containers that `container`'s user-facing diff shows, in its order: the handles among
// a list diff's inserted values, the handles among a map diff's new values (in the map's order),
// and the metadata maps of the nodes a tree diff creates (register_tree_meta_map: a tree read
// from stored bytes need not have its maps stored). Text and unknown diffs show none.
ChildIdxs child_containers_of(const Diff& diff, ContainerIdx container, const SharedArena& arena);

}  // namespace quom
