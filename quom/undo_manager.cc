#include "quom/undo_manager.h"

#include <utility>

namespace quom::api {

UndoManager UndoManager::new_(const QuomDoc& doc) {
  auto inner = std::make_unique<quom::UndoManager>(doc);
  inner->set_max_undo_steps(kMaxUndoSteps);
  return UndoManager(std::move(inner));
}

}  // namespace quom::api
