#include "quom-internal/parent/parent.h"

#include <optional>

namespace quom::parent {

Result<void, QuomError> register_container_and_parent_link(const SharedArena& arena, const Op& op) {
  std::optional<QuomError> failure;
  op.content.visit_created_children([&](const ContainerID& child) {
    if (failure) return;
    Result<ContainerIdx, QuomError> idx = arena.try_register_container(child);
    if (!idx.ok()) {
      failure = std::move(idx).error();
      return;
    }
    arena.set_parent(*idx, op.container);
  });
  if (failure) return err(std::move(*failure));
  return {};
}

}  // namespace quom::parent
