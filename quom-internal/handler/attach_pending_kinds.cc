// The attach steps of the tree, whose insert forms are not built yet: until then a tree with
// content cannot be copied and the attach fails without changing anything (an empty one attaches).
#include "quom-internal/handler/attach.h"

namespace quom::handler {
namespace {

QuomError not_built(const char* kind) {
  return QuomError::NotImplemented{std::string("attaching a ") + kind + " with content"};
}

}  // namespace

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
