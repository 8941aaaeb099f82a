#include "quom-common/container_type.h"

#include "quom-common/error.h"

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

}  // namespace quom
