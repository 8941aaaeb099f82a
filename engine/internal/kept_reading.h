// What a load read, kept for the save that follows it (Document::load_for_saving): the body's
// paragraphs as flow::read gives them while the document stays at `version`; or, for a workbook
// its import measured (Document::keep_source), its native source naming `original`.
// Module-internal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "quom-internal/version/version_vector.h"

namespace tessavant::engine::internal {

struct KeptReading {
  quom::VersionVector version{};
  std::vector<flow::Paragraph> paragraphs{};
  std::optional<std::string> source{};
  std::string original{};
  bool used = false;  // the save took the paragraphs or the source
};

}  // namespace tessavant::engine::internal
