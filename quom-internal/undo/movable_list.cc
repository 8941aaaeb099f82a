// The movable-list undo: scopes, captures, anchors and the model (see movable_list.h).
#include "quom-internal/undo/movable_list.h"

#include "base/panic.h"

namespace quom::undo::movable_list {

void AnchorSearch::extend(const MovableListState&, const IdSet&) {
  QUOM_PANIC("not yet built");
}

Snapshot Snapshot::capture(const QuomDoc&, const ContainerID&) {
  QUOM_PANIC("not yet built");
}

Snapshot Snapshot::capture_span(const QuomDoc&, const ContainerID&, const Scope&, const Scope&,
                                bool) {
  QUOM_PANIC("not yet built");
}

Model Model::create(std::vector<Element>) {
  QUOM_PANIC("not yet built");
}
std::optional<Element> Model::remove(CompactIdLp) {
  QUOM_PANIC("not yet built");
}
void Model::undo(const Inverse&, const ElementRemap&, const ContainerRemap&, std::vector<Edit>&,
                 NativePreflight&) {
  QUOM_PANIC("not yet built");
}
std::vector<Element> Model::elements() const {
  QUOM_PANIC("not yet built");
}

Result<void, QuomError> Plan::apply_native(const MovableListHandler&, Transaction&, ContainerRemap&,
                                           ElementRemap&) const {
  QUOM_PANIC("not yet built");
}
Result<void, QuomError> Plan::apply(const MovableListHandler&, const ContainerRemap&,
                                    ElementRemap&) const {
  QUOM_PANIC("not yet built");
}

Result<std::vector<ScopeMap>, QuomError> scopes(const QuomDoc&, const OpLog&,
                                                const std::vector<Piece>&, ScopeMap&) {
  QUOM_PANIC("not yet built");
}
bool needs_full_capture(const QuomDoc&, const ContainerID&, const Diff&) {
  QUOM_PANIC("not yet built");
}
Result<void, QuomError> complete_anchors(const QuomDoc&, std::vector<Inverse>&, const ScopeMap&,
                                         const ContainerRemap&, const ElementRemap&,
                                         const Frontiers&, size_t*) {
  QUOM_PANIC("not yet built");
}
ContainerID remap(const ContainerID&, const ContainerRemap&) {
  QUOM_PANIC("not yet built");
}
CompactIdLp remap_element(CompactIdLp, const ElementRemap&) {
  QUOM_PANIC("not yet built");
}
PlanMap prepare(const QuomDoc&, DiffBatch&, std::vector<Inverse>, SnapshotMap,
                const ContainerRemap&, const ElementRemap&) {
  QUOM_PANIC("not yet built");
}
Result<std::optional<size_t>, QuomError> find_element(const MovableListHandler&, CompactIdLp,
                                                      const ElementRemap&) {
  QUOM_PANIC("not yet built");
}

}  // namespace quom::undo::movable_list
