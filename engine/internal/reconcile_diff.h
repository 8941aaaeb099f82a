// The bound on the whole-text diff of every reconcile of a source into a live text (the flow
// reconcile's characters, a deck's head and element texts); not part of the engine's interface.
#pragma once

#include <cstdint>

namespace tessavant::engine::internal {

// The diff's work bound (quom::diff::DiffBudget). Past it, what still differs is deleted and
// inserted whole, so that no agent write holds the host's documents lock for long, however much
// of a large text it rewrites; differences of a few thousand characters stay minimal.
inline constexpr uint64_t kReconcileDiffWork = uint64_t{1} << 22;

}  // namespace tessavant::engine::internal
