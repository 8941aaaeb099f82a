// Whether a document can produce its state at a version: the check the exports at a version
// (snapshot at a version, shallow and state-only snapshots) make before writing anything.
#pragma once

#include <string>

#include "base/result.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

class QuomDoc;

// Succeeds when every id of `frontiers` has a counter of 0 or more below the history's counter for
// its peer (so a document without changes refuses every id) and the version does not lie before
// the shallow root; empty frontiers depend on the shallow-root test alone. The error is the
// frontiers' debug text, for QuomEncodeError::FrontiersNotFound. Takes the op-log lock.
Result<void, std::string> check_target_version_reachable(const QuomDoc& doc,
                                                         const Frontiers& frontiers);

}  // namespace quom
