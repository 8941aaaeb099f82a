#include "quom-common/container_type.h"

#include <fmt/core.h>

#include "quom-common/error.h"
#include "quom-common/text_helpers.h"

namespace quom {

std::string to_string(ContainerType t) {
  switch (t.kind) {
    case ContainerType::Kind::Text:
      return "Text";
    case ContainerType::Kind::Map:
      return "Map";
    case ContainerType::Kind::List:
      return "List";
    case ContainerType::Kind::MovableList:
      return "MovableList";
    case ContainerType::Kind::Tree:
      return "Tree";
    case ContainerType::Kind::Unknown:
      break;
  }
  return "Unknown(" + std::to_string(t.unknown_code) + ")";
}

std::string debug_string(ContainerType t) {
  return to_string(t);
}
std::ostream& operator<<(std::ostream& os, ContainerType t) {
  return os << to_string(t);
}

Result<ContainerType, QuomError> ContainerType::try_from(std::string_view text) {
  struct Named {
    std::string_view upper, lower;
    ContainerType type;
  };
  static constexpr Named kNames[] = {
      {"Text", "text", ContainerType::Text},
      {"Map", "map", ContainerType::Map},
      {"List", "list", ContainerType::List},
      {"Tree", "tree", ContainerType::Tree},
      {"MovableList", "movableList", ContainerType::MovableList},
  };
  for (const Named& n : kNames) {
    if (text == n.upper || text == n.lower) return n.type;
  }
  auto unknown_type = [&] {
    return err(
        QuomError::DecodeError{fmt::format("Unknown container type \"{}\". The valid options are "
                                           "Map|List|Text|Tree|MovableList.",
                                           text)});
  };
  if (text.empty() || text.back() != ')') return unknown_type();
  size_t open = text.find('(');
  if (open == std::string_view::npos) {
    return err(QuomError::DecodeError{fmt::format("Invalid container type string \"{}\"", text)});
  }
  // Whatever stands before the "(" is ignored; the number inside is a byte code.
  auto code = parse_decimal<uint8_t>(text.substr(open + 1, text.size() - open - 2), false);
  if (!code) return unknown_type();
  return from_byte_code(*code);
}

}  // namespace quom
