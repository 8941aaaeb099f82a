#include "quom-internal/delta/style_meta.h"

#include <fmt/format.h>

#include "quom-internal/delta/debug_map.h"

namespace quom {

StyleMeta StyleMeta::from(const Styles& styles) {
  StyleMeta meta;
  for (const auto& [key, ops] : styles.styles) {
    if (ops.empty()) continue;
    const StyleOp& op = ops.last();
    meta.map.emplace(key.key, StyleMetaItem{op.lamport, op.peer, op.value});
  }
  return meta;
}

std::optional<QuomMap> StyleMeta::to_option_map() const {
  if (map.empty()) return std::nullopt;
  QuomMap out;
  for (const auto& [key, item] : map) out.emplace(std::string(key.str()), item.value);
  return out;
}

QuomMap StyleMeta::to_map_without_null_value() const {
  QuomMap out;
  for (const auto& [key, item] : map) {
    if (!item.value.is_null()) out.emplace(std::string(key.str()), item.value);
  }
  return out;
}

std::string debug_string(const StyleMetaItem& item) {
  return fmt::format("StyleMetaItem {{ lamport: {}, peer: {}, value: {} }}", item.lamport,
                     item.peer, debug_string(item.value));
}

std::string debug_string(const StyleMeta& meta) {
  return "StyleMeta { map: " +
         delta_internal::debug_map(
             meta.map, [](const InternalString& k) { return delta_internal::quoted(k.str()); },
             [](const StyleMetaItem& v) { return debug_string(v); }) +
         " }";
}

std::ostream& operator<<(std::ostream& os, const StyleMeta& meta) {
  return os << debug_string(meta);
}

}  // namespace quom
