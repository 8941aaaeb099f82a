#include "quom-internal/state/list_entries.h"

#include <fmt/format.h>

namespace quom {

std::string debug_string(const Elem& elem) {
  return fmt::format("Elem {{ v: {}, id: {} }}", debug_string(elem.v), debug_string(elem.id));
}

std::ostream& operator<<(std::ostream& os, const Elem& elem) {
  return os << debug_string(elem);
}

size_t ListEntries::len() const {
  if (const TreeForm* t = std::get_if<TreeForm>(&repr)) return t->tree.root_cache().len;
  return std::get<Tiny>(repr).elems.size();
}

ListEntries::Iterator ListEntries::begin() const {
  if (const TreeForm* t = std::get_if<TreeForm>(&repr)) return Iterator(t->tree.begin());
  return Iterator(std::get<Tiny>(repr).elems.data());
}

ListEntries::Iterator ListEntries::end() const {
  if (const TreeForm* t = std::get_if<TreeForm>(&repr)) return Iterator(t->tree.end());
  const Tiny& tiny = std::get<Tiny>(repr);
  return Iterator(tiny.elems.data() + tiny.elems.size());
}

}  // namespace quom
