// PendingChanges: remote changes that wait for a missing dependency, parked under the ID of that
// dependency until it arrives. Filled and released by the import of remote changes; the op log
// only holds the table, which outlives the import that parked them.
#pragma once

#include <map>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/change/change.h"

namespace quom {

struct PendingChanges {
  std::map<ID, std::vector<Change>> changes;

  bool empty() const { return changes.empty(); }
};

}  // namespace quom
