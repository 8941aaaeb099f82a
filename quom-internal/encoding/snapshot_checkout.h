// The checkouts the snapshot code makes, in one place until the document's checkout lands.
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/version/frontiers.h"

namespace quom::snapshot_checkout {

inline Result<void, QuomError> without_emitting(const QuomDoc&, const Frontiers&, bool) {
  return err(internal_error("checkout is not available yet"));
}

inline Result<void, QuomError> to_latest_with_event(const QuomDoc&, const InternalString&) {
  return err(internal_error("checkout is not available yet"));
}

}  // namespace quom::snapshot_checkout
