#include "quom-internal/event/diff.h"

#include <algorithm>
#include <sstream>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/event/rope_transform.h"

namespace quom {
namespace {

// Each node keeps only its last item, and the nodes `other` touches leave `self`.
void transform_tree(TreeDiff& self, const TreeDiff& other) {
  std::unordered_set<TreeID> later;
  std::vector<TreeDiffItem> kept;
  for (auto it = self.diff.rbegin(); it != self.diff.rend(); ++it) {
    if (later.insert(it->target).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  std::unordered_set<TreeID> touched;
  for (const TreeDiffItem& item : other.diff) touched.insert(item.target);
  std::erase_if(kept, [&](const TreeDiffItem& item) { return touched.contains(item.target); });
  self.diff = std::move(kept);
}

// `later`, a diff of the same kind as `self` (const Diff& or Diff&&), composed into `self`; map
// and tree payloads are moved out of an rvalue.
template <class Later>
void compose_same_kind(Diff& self, Later&& later) {
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        auto&& next = std::get<T>(std::forward<Later>(later).variant);
        if constexpr (std::is_same_v<T, ListDiff> || std::is_same_v<T, TextDiff>) {
          d.compose(next);
        } else if constexpr (std::is_same_v<T, MapDiff> || std::is_same_v<T, TreeDiff>) {
          d = std::move(d).compose(T(std::forward<decltype(next)>(next)));
        }
      },
      self.variant);
}

}  // namespace

DiffKind Diff::kind() const {
  return std::visit(
      [](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ListDiff>) {
          return DiffKind::kList;
        } else if constexpr (std::is_same_v<T, TextDiff>) {
          return DiffKind::kText;
        } else if constexpr (std::is_same_v<T, MapDiff>) {
          return DiffKind::kMap;
        } else if constexpr (std::is_same_v<T, TreeDiff>) {
          return DiffKind::kTree;
        } else {
          return DiffKind::kUnknown;
        }
      },
      variant);
}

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

Result<Diff, Diff> Diff::compose(Diff later) && {
  if (kind() != later.kind() || is_unknown()) return err(std::move(*this));
  compose_same_kind(*this, std::move(later));
  return std::move(*this);
}

void Diff::compose_ref(const Diff& later) {
  if (kind() != later.kind()) QUOM_PANIC(delta::kUnreachable);
  compose_same_kind(*this, later);
}

void Diff::transform(const Diff& other, bool left_prior) {
  if (kind() != other.kind()) return;
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        const T& theirs = std::get<T>(other.variant);
        if constexpr (std::is_same_v<T, ListDiff> || std::is_same_v<T, TextDiff>) {
          transform_rope(d, theirs, left_prior);
        } else if constexpr (std::is_same_v<T, MapDiff>) {
          if (left_prior) return;
          for (const auto& [key, entry] : theirs.updated) d.updated.erase(key);
        } else if constexpr (std::is_same_v<T, TreeDiff>) {
          if (left_prior || d.diff.empty() || theirs.diff.empty()) return;
          transform_tree(d, theirs);
        }
      },
      variant);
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
