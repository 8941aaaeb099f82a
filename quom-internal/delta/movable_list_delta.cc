#include "quom-internal/delta/movable_list_delta.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {
namespace {

std::string debug_idlp(const std::optional<IdLp>& id) {
  return id ? fmt::format("Some({})", debug_string(*id)) : "None";
}

}  // namespace

IdFullList IdFullList::take(size_t n) {
  QUOM_CHECK(n <= ids.size());
  IdFullList head;
  head.ids.assign(ids.begin(), ids.begin() + n);
  ids.erase(ids.begin(), ids.begin() + n);
  return head;
}

std::string debug_string(const IdFullList& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(ids.ids[i]);
  }
  return out + "]";
}

std::string debug_string(const ElementDelta& delta) {
  return fmt::format("ElementDelta {{ pos: {}, value: {}, value_updated: {}, value_id: {} }}",
                     debug_idlp(delta.pos), debug_string(delta.value), delta.value_updated,
                     debug_idlp(delta.value_id));
}

std::string debug_string(const MovableListInnerDelta& delta) {
  std::vector<const std::pair<const CompactIdLp, ElementDelta>*> entries;
  for (const auto& entry : delta.elements) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string elements = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) elements += ", ";
    elements += debug_string(entries[i]->first) + ": " + debug_string(entries[i]->second);
  }
  elements += "}";
  return fmt::format("MovableListInnerDelta {{ list: {}, elements: {} }}", debug_string(delta.list),
                     elements);
}

std::ostream& operator<<(std::ostream& os, const MovableListInnerDelta& delta) {
  return os << debug_string(delta);
}

}  // namespace quom
