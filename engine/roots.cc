#include "engine/roots.h"

#include "base/panic.h"
#include "quom-internal/handler/handler.h"

namespace tessavant::engine {

quom::TextHandler root_text(const quom::QuomDoc& doc, std::string_view name) {
  std::optional<quom::TextHandler> text = doc.try_get_text(name);
  if (!text) {
    QUOM_PANIC(
        "The container does not exist in the document. Use `try_get_text` or `get_container` to "
        "check for existence.");
  }
  return *std::move(text);
}

quom::MovableListHandler root_movable_list(const quom::QuomDoc& doc, std::string_view name) {
  std::optional<quom::MovableListHandler> list = doc.try_get_movable_list(name);
  if (!list) {
    QUOM_PANIC(
        "The container does not exist in the document. Use `try_get_movable_list` or "
        "`get_container` to check for existence.");
  }
  return *std::move(list);
}

}  // namespace tessavant::engine
