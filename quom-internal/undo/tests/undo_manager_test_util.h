// Helpers of the executor and undo-manager tests: office-like replicas with fixed peers, text
// edits, the remote batch an import brings, and reverts as the manager runs them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/tests/import_test_util.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/executor.h"
#include "quom-internal/undo/stack.h"

namespace quom::undo_manager_test {

using namespace ::quom::import_test;

inline void type(const QuomDoc& doc, uint64_t pos, std::string_view s) {
  if (!text(doc).insert(pos, s, PosType::kUnicode).ok()) QUOM_PANIC("test insert failed");
}
inline void erase(const QuomDoc& doc, uint64_t pos, uint64_t len) {
  if (!text(doc).delete_(pos, len, PosType::kUnicode).ok()) QUOM_PANIC("test delete failed");
}
inline std::string content(const QuomDoc& doc) {
  return text(doc).to_string();
}

// Collects the remote batch of every import, as an undo stack row does.
class RemoteBatch {
 public:
  explicit RemoteBatch(const QuomDoc& doc)
      : sub_(doc.subscribe_root([this](const DiffEvent& e) {
          if (e.from.by != EventTriggerKind::kImport) return;
          stack_.compose_remote_event(e.from.diff);
        })) {
    stack_.push_with_merge({0, 1}, UndoItemMeta{}, false);
  }
  DiffBatch batch() const { return *stack_.rows().back().remote->lock(); }

 private:
  Stack stack_;
  Subscription sub_;
};

// Origins of the document's local commits.
class LocalOrigins {
 public:
  explicit LocalOrigins(const QuomDoc& doc)
      : sub_(doc.subscribe_root([this](const DiffEvent& e) {
          if (e.from.by == EventTriggerKind::kLocal) origins.emplace_back(e.from.origin.str());
        })) {}
  std::vector<std::string> origins;

 private:
  Subscription sub_;
};

struct Reverted {
  Result<std::unique_ptr<CommitWhenDrop>, QuomError> result;
  std::optional<DiffBatch> forward;
  std::vector<DiffBatch> callbacks;
};

// One revert of `span` with the tables given; a successful one is committed at once.
inline Reverted revert(const QuomDoc& doc, IdSpan span, const DiffBatch& remote,
                       ContainerRemap& containers, undo::movable_list::ElementRemap& elements) {
  Reverted out{std::unique_ptr<CommitWhenDrop>{}, std::nullopt, {}};
  out.result = undo::undo_internal_with(
      doc, span, containers, remote, [&](const DiffBatch& b) { out.callbacks.push_back(b); },
      out.forward, elements);
  if (out.result.ok()) out.result.value().reset();
  return out;
}
inline Reverted revert(const QuomDoc& doc, IdSpan span, const DiffBatch& remote = {}) {
  ContainerRemap containers;
  undo::movable_list::ElementRemap elements;
  return revert(doc, span, remote, containers, elements);
}

// Puts the seams back when the test ends.
struct SeamReset {
  ~SeamReset() {
    undo::executor_seams() = {};
    undo::revert_application() = undo::default_revert_application();
  }
};

}  // namespace quom::undo_manager_test
