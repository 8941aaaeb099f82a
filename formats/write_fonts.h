// What the DOCX and ODT writers share of their vocabulary: the font of each native family, the
// names of the embedded fonts. Internal to the writers.
#pragma once

#include <string_view>

#include "engine/flow.h"

namespace tessavant::formats::write {

inline std::string_view font_name(engine::flow::Family family) {
  switch (family) {
    case engine::flow::Family::kSans:
      return "Inter";
    case engine::flow::Family::kSerif:
      return "Petrona";
    case engine::flow::Family::kMono:
      return "JetBrains Mono";
  }
  return "Inter";
}

}  // namespace tessavant::formats::write
