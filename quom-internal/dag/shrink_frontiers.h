// Reduces a frontiers set to its true heads: every id that is an ancestor of another id of the set
// is dropped. Checkout and AppDag::try_vv_to_frontiers use it.
//
//   version::try_shrink_frontiers(Frontiers({x, y}), dag);   // {y} when y depends on x
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

class AppDag;

namespace version {

// Empty and single-id sets come back unchanged. An id of a larger set that the graph lacks fails
// with FrontiersNotFound carrying it; loading errors are returned.
Result<Frontiers, QuomError> try_shrink_frontiers(const Frontiers& f, const AppDag& dag);

}  // namespace version
}  // namespace quom
