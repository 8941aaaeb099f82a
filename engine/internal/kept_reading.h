// What a load read, kept for the save that follows it (Document::load_for_saving): the body's
// paragraphs as flow::read gives them while the document stays at `version`. Module-internal.
#pragma once

#include <vector>

#include "engine/flow.h"
#include "quom-internal/version/version_vector.h"

namespace tessavant::engine::internal {

struct KeptReading {
  quom::VersionVector version;
  std::vector<flow::Paragraph> paragraphs;
  bool used = false;  // the save took the paragraphs
};

}  // namespace tessavant::engine::internal
