// The public undo manager: one engine UndoManager, created with the step limit of 100.
//
//   quom::api::UndoManager undo = quom::api::UndoManager::new_(doc);
//   if (undo.can_undo()) Result<bool, QuomError> done = undo.undo();
#pragma once

#include <cstddef>
#include <memory>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/undo/undo_manager.h"

namespace quom::api {

class UndoManager {
 public:
  static constexpr size_t kMaxUndoSteps = 100;

  // The engine manager of `doc` with at most 100 undo steps.
  static UndoManager new_(const QuomDoc& doc);

  Result<bool, QuomError> undo() { return inner_->undo(); }
  Result<bool, QuomError> redo() { return inner_->redo(); }
  bool can_undo() const { return inner_->can_undo(); }
  bool can_redo() const { return inner_->can_redo(); }
  void pause() { inner_->pause(); }
  void resume() { inner_->resume(); }
  quom::UndoManager& engine() { return *inner_; }

 private:
  explicit UndoManager(std::unique_ptr<quom::UndoManager> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<quom::UndoManager> inner_;
};

}  // namespace quom::api
