#include "quom-internal/handler/handler.h"

#include <utility>

namespace quom {

Handler Handler::new_attached(ContainerID id, const QuomDoc& doc) {
  const ContainerIdx idx = doc.inner()->arena.register_container(id);
  const ContainerType kind = id.container_type();
  BasicHandler basic{std::move(id), doc, idx};
  switch (kind.kind) {
    case ContainerType::Kind::Text:
      return TextHandler{std::move(basic)};
    case ContainerType::Kind::Map:
      return MapHandler{std::move(basic)};
    case ContainerType::Kind::List:
      return ListHandler{std::move(basic)};
    case ContainerType::Kind::MovableList:
      return MovableListHandler{std::move(basic)};
    case ContainerType::Kind::Tree:
      return TreeHandler{std::move(basic)};
    case ContainerType::Kind::Unknown:
      break;
  }
  return UnknownHandler{std::move(basic)};
}

const BasicHandler& Handler::basic() const {
  return std::visit([](const auto& h) -> const BasicHandler& { return h.inner; }, variant);
}

}  // namespace quom
