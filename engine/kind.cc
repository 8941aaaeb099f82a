#include "engine/kind.h"

namespace tessavant::engine {

std::optional<Kind> Kind::from_extension(std::string_view extension) {
  for (const Kind kind : {Kind::Doc, Kind::Slides, Kind::Sheet}) {
    const std::string_view name = kind.name();
    if (extension.size() != name.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < extension.size() && same; ++i) {
      char c = extension[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == (i == 0 ? 'v' : name[i - 1]);
    }
    if (same) return kind;
  }
  return std::nullopt;
}

}  // namespace tessavant::engine
