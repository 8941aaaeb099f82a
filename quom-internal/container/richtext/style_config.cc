#include "quom-internal/container/richtext/style_config.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {

TextStyleInfoFlag TextStyleInfoFlag::from_expand(StyleExpand expand, bool unmark) {
  if (unmark) {
    if (expand == StyleExpand::kBoth) {
      expand = StyleExpand::kNone;
    } else if (expand == StyleExpand::kNone) {
      expand = StyleExpand::kBoth;
    }
  }
  switch (expand) {
    case StyleExpand::kBefore:
      return TextStyleInfoFlag(kAlwaysSet | kExpandBefore);
    case StyleExpand::kAfter:
      return TextStyleInfoFlag(kAlwaysSet | kExpandAfter);
    case StyleExpand::kBoth:
      return TextStyleInfoFlag(kAlwaysSet | kExpandBefore | kExpandAfter);
    case StyleExpand::kNone:
      break;
  }
  return TextStyleInfoFlag(kAlwaysSet);
}

std::string debug_string(const TextStyleInfoFlag& flag) {
  return fmt::format("TextStyleInfo {{ data: {:08b}, expand_before: {}, expand_after: {} }}",
                     flag.to_byte(), flag.expand_before(), flag.expand_after());
}

StyleConfigMap StyleConfigMap::default_rich_text_config() {
  StyleConfigMap map;
  for (const char* key : {"bold", "italic", "underline"}) {
    map.insert(key, StyleConfig{StyleExpand::kAfter});
  }
  for (const char* key : {"link", "highlight", "comment", "code"}) {
    map.insert(key, StyleConfig{StyleExpand::kNone});
  }
  return map;
}

void StyleConfigMap::insert(const InternalString& key, StyleConfig config) {
  if (key.str().find(':') != std::string_view::npos) {
    QUOM_PANIC("style key should not contain ':'");
  }
  map_.insert_or_assign(key, config);
}

std::optional<TextStyleInfoFlag> StyleConfigMap::_get_style_flag(const InternalString& key,
                                                                 bool is_unmark) const {
  const std::string_view text = key.str();
  std::optional<StyleConfig> config = default_;
  if (auto it = map_.find(text.substr(0, text.find(':'))); it != map_.end()) config = it->second;
  if (!config) return std::nullopt;
  return TextStyleInfoFlag::from_expand(config->expand, is_unmark);
}

}  // namespace quom
