#include "quom-internal/event/diff.h"

#include <sstream>
#include <type_traits>

namespace quom {

bool Diff::is_empty() const {
  return std::visit(
      [](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ListDiff> || std::is_same_v<T, TextDiff>) {
          return d.delta_len() == 0;
        } else if constexpr (std::is_same_v<T, MapDiff>) {
          return d.updated.empty();
        } else if constexpr (std::is_same_v<T, TreeDiff>) {
          return d.diff.empty();
        } else {
          return true;
        }
      },
      variant);
}

bool Diff::compose(Diff later) {
  if (variant.index() != later.variant.index()) return false;
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        T& next = std::get<T>(later.variant);
        if constexpr (std::is_same_v<T, ListDiff> || std::is_same_v<T, TextDiff>) {
          d.compose(next);
        } else if constexpr (std::is_same_v<T, MapDiff> || std::is_same_v<T, TreeDiff>) {
          d = std::move(d).compose(std::move(next));
        }
      },
      variant);
  return true;
}

std::string debug_string(const Diff& diff) {
  if (const ListDiff* list = diff.as_list()) {
    std::ostringstream out;
    out << "List(" << *list << ")";
    return out.str();
  }
  if (const TextDiff* text = diff.as_text()) {
    std::ostringstream out;
    out << "Text(" << *text << ")";
    return out.str();
  }
  if (const MapDiff* map = diff.as_map()) return "Map(" + debug_string(*map) + ")";
  if (const TreeDiff* tree = diff.as_tree()) return "Tree(" + debug_string(*tree) + ")";
  return "Unknown";
}

std::ostream& operator<<(std::ostream& os, const Diff& diff) {
  return os << debug_string(diff);
}

}  // namespace quom
