// The attach steps of the kinds whose insert forms are not built yet. Each definition moves to its
// kind's handle file with those forms; until then a source with content cannot be copied and the
// attach fails without changing anything (an empty map, list or tree attaches fine).
#include "quom-internal/handler/attach.h"

namespace quom::handler {
namespace {

QuomError not_built(const char* kind) {
  return QuomError::NotImplemented{std::string("attaching a ") + kind + " with content"};
}

}  // namespace

Result<void, QuomError> attach_map_entry(Transaction&, const MapHandler&, const std::string&,
                                         const ValueOrHandler&) {
  return err(not_built("map"));
}

Result<void, QuomError> attach_list_entry(Transaction&, const ListHandler&, size_t,
                                          const ValueOrHandler&) {
  return err(not_built("list"));
}

Result<void, QuomError> attach_movable_list_entry(Transaction&, const MovableListHandler&, size_t,
                                                  const ValueOrHandler&) {
  return err(not_built("movable list"));
}

Result<void, QuomError> attach_tree_nodes(Transaction&, const TreeHandler& source,
                                          const TreeHandler&) {
  // A detached tree has no nodes yet; an attached one is copied node by node.
  if (source.attached() == nullptr) return {};
  const QuomValue value = source.get_value();
  const auto* nodes = value.get_if<QuomListValue>();
  if (nodes == nullptr || nodes->get().empty()) return {};
  return err(not_built("tree"));
}

QuomValue detached_tree_value(const DetachedTree&) {
  return QuomValue(QuomList{});
}

}  // namespace quom::handler
