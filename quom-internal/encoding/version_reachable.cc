#include "quom-internal/encoding/version_reachable.h"

#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {

Result<void, std::string> check_target_version_reachable(const QuomDoc& doc,
                                                         const Frontiers& frontiers) {
  auto oplog = doc.inner()->oplog->lock();
  const VersionVector& vv = oplog->dag().vv();
  for (const ID& id : frontiers) {
    // An absent peer reads as 0, so it fails like a counter at the vector's entry.
    if (id.counter < 0 || id.counter >= vv.get(id.peer)) return err(frontiers.debug_string());
  }
  if (oplog->dag().is_before_shallow_root(frontiers)) return err(frontiers.debug_string());
  return {};
}

}  // namespace quom
