#include "quom-internal/undo/undo_manager.h"

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/panic.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/commit_when_drop.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/undo/executor.h"

namespace quom {
namespace {

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool starts_with_any(std::string_view origin, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes)
    if (origin.starts_with(p)) return true;
  return false;
}

// A node that an import creates again stands for itself: a revert that re-created it under a new
// id must no longer redirect to that id. An import that retreats and forwards this replica's own
// tree ops reports them as items too, among them Creates of nodes that its own deletes remove
// again before the diff ends; those stay deleted, and their re-created nodes stay in the table.
void forget_nodes_created_again(const TreeDiff& tree, UndoShared& shared) {
  std::unordered_map<TreeID, bool> alive_at_end;  // per node with a Create
  for (const TreeDiffItem& item : tree.diff) {
    const bool deletes = std::holds_alternative<TreeExternalDiff::Delete>(item.action.variant);
    if (std::holds_alternative<TreeExternalDiff::Create>(item.action.variant)) {
      alive_at_end.insert_or_assign(item.target, true);
    } else if (auto it = alive_at_end.find(item.target); it != alive_at_end.end()) {
      it->second = !deletes;
    }
  }
  for (const auto& [node, alive] : alive_at_end) {
    if (alive)
      shared.containers.lock()->erase(ContainerID::new_normal(node.id(), ContainerType::Map));
  }
}

void on_root_event(UndoShared& shared, const DiffEvent& event) {
  const DocDiff& doc_diff = event.from;
  switch (doc_diff.by) {
    case EventTriggerKind::kLocal: {
      auto inner = shared.inner.borrow();
      if (inner->processing) return;
      const PeerID peer = shared.peer.load(std::memory_order_relaxed);
      std::optional<ID> own;
      for (const ID& id : doc_diff.to) {
        if (id.peer == peer) own = id;
      }
      if (!own) return;
      if (inner->paused ||
          starts_with_any(doc_diff.origin.str(), inner->excluded_origin_prefixes)) {
        inner->undo.compose_remote_event(doc_diff.diff);
        inner->redo.compose_remote_event(doc_diff.diff);
        inner->next_counter = own->counter + 1;
        return;
      }
      record_checkpoint(*inner, own->counter + 1, shared.clock);
      return;
    }
    case EventTriggerKind::kImport: {
      auto inner = shared.inner.borrow();
      for (const ContainerDiff& cd : doc_diff.diff) {
        const TreeDiff* tree = cd.diff.as_tree();
        if (tree) forget_nodes_created_again(*tree, shared);
      }
      inner->undo.compose_remote_event(doc_diff.diff);
      inner->redo.compose_remote_event(doc_diff.diff);
      return;
    }
    case EventTriggerKind::kCheckout: {
      auto inner = shared.inner.borrow();
      if (inner->paused) return;
      inner->undo.clear();
      inner->redo.clear();
      inner->next_counter.reset();
      return;
    }
  }
}

// Clears the processing flag when perform ends, on every path.
class ProcessingUndoGuard {
 public:
  explicit ProcessingUndoGuard(UndoShared& shared) : shared_(shared) {}
  ProcessingUndoGuard(const ProcessingUndoGuard&) = delete;
  ProcessingUndoGuard& operator=(const ProcessingUndoGuard&) = delete;
  ~ProcessingUndoGuard() { shared_.inner.borrow()->processing = false; }

 private:
  UndoShared& shared_;
};

}  // namespace

UndoInnerCell::Borrow UndoInnerCell::borrow() {
  mutex_.lock();
  if (borrowed_) QUOM_PANIC("already mutably borrowed: the undo manager's inner record");
  borrowed_ = true;
  return Borrow(this);
}

UndoInnerCell::Borrow::~Borrow() {
  if (!cell_) return;
  cell_->borrowed_ = false;
  cell_->mutex_.unlock();
}

Counter get_counter_end(const QuomDoc& doc, PeerID peer) {
  return doc.inner()->oplog->lock()->dag().vv().get(peer);
}

void record_checkpoint(UndoManagerInner& inner, Counter latest,
                       const std::function<int64_t()>& clock) {
  if (!inner.next_counter) {
    inner.next_counter = latest;
    return;
  }
  if (*inner.next_counter == latest) return;
  const int64_t now = clock ? clock() : wall_clock_ms();
  const CounterSpan span{*inner.next_counter, latest};
  if (!inner.undo.is_empty() && now - inner.last_push_time < inner.merge_interval) {
    inner.undo.push_with_merge(span, UndoItemMeta{}, true);
  } else {
    inner.last_push_time = now;
    inner.undo.push_with_merge(span, UndoItemMeta{}, false);
  }
  inner.next_counter = latest;
  inner.redo.clear();
  while (inner.undo.size() > inner.step_limit) inner.undo.drop_oldest();
}

UndoManager::UndoManager(const QuomDoc& doc) : doc_(doc), shared_(std::make_shared<UndoShared>()) {
  const PeerID peer = doc.peer_id();
  shared_->peer.store(peer, std::memory_order_relaxed);
  shared_->inner.borrow()->next_counter = get_counter_end(doc, peer);
  std::weak_ptr<UndoShared> weak = shared_;
  root_sub_ = doc.subscribe_root([weak](const DiffEvent& event) {
    if (std::shared_ptr<UndoShared> shared = weak.lock()) on_root_event(*shared, event);
  });
  peer_sub_ = doc.subscribe_peer_id_change([weak](const ID& id) {
    std::shared_ptr<UndoShared> shared = weak.lock();
    if (!shared) return false;
    auto inner = shared->inner.borrow();
    inner->undo.clear();
    inner->redo.clear();
    inner->next_counter = id.counter;
    shared->peer.store(id.peer, std::memory_order_relaxed);
    return true;
  });
}

UndoManager::~UndoManager() = default;

void UndoManager::set_max_undo_steps(size_t limit) {
  shared_->inner.borrow()->step_limit = limit;
}
void UndoManager::pause() {
  shared_->inner.borrow()->paused = true;
}
void UndoManager::resume() {
  shared_->inner.borrow()->paused = false;
}
bool UndoManager::can_undo() const {
  return !shared_->inner.borrow()->undo.is_empty();
}
bool UndoManager::can_redo() const {
  return !shared_->inner.borrow()->redo.is_empty();
}
size_t UndoManager::undo_size() const {
  return shared_->inner.borrow()->undo.size();
}
size_t UndoManager::redo_size() const {
  return shared_->inner.borrow()->redo.size();
}
void UndoManager::set_clock(std::function<int64_t()> clock) {
  shared_->clock = std::move(clock);
}

Result<bool, QuomError> UndoManager::undo() {
  return perform(true);
}
Result<bool, QuomError> UndoManager::redo() {
  return perform(false);
}

void UndoManager::record_new_checkpoint() {
  CommitOptions options;
  options.immediate_renew = false;
  auto [pending, slot] = doc_.commit_internal(options, true);
  slot.reset();
  try_renew_txn_if_auto_commit(doc_, std::move(pending));
  const Counter counter = get_counter_end(doc_, shared_->peer.load(std::memory_order_relaxed));
  auto inner = shared_->inner.borrow();
  record_checkpoint(*inner, counter, shared_->clock);
}

Result<bool, QuomError> UndoManager::perform(bool undo) {
  if (shared_->inner.borrow()->paused) return false;
  TxnExclusiveGuard gate = doc_.inner()->txn->lock_exclusive();
  record_new_checkpoint();
  const PeerID peer = shared_->peer.load(std::memory_order_relaxed);
  const Counter end_counter = get_counter_end(doc_, peer);
  auto source = [undo](UndoManagerInner& inner) -> Stack& {
    return undo ? inner.undo : inner.redo;
  };
  auto target = [undo](UndoManagerInner& inner) -> Stack& {
    return undo ? inner.redo : inner.undo;
  };

  std::optional<std::pair<StackItem, SharedDiffBatch>> popped;
  {
    auto inner = shared_->inner.borrow();
    inner->processing = true;
    popped = source(*inner).pop();
  }
  ProcessingUndoGuard processing(*shared_);
  if (!popped) return false;
  const DiffBatch remote = *popped->second->lock();

  std::optional<DiffBatch> forward;
  std::optional<std::unique_ptr<CommitWhenDrop>> token;
  {
    auto containers = shared_->containers.lock();
    auto elements = elements_.lock();
    auto result = undo::undo_internal_with(
        doc_, IdSpan{peer, popped->first.span}, *containers, remote,
        [&](const DiffBatch& inverse) {
          auto inner = shared_->inner.borrow();
          source(*inner).transform_based_on_this_delta(inverse);
        },
        forward, *elements);
    if (!result.ok()) {
      QuomError e = std::move(result).error();
      if (std::holds_alternative<QuomError::ArgErr>(e.variant) && forward) {
        auto row = popped->second->lock();
        DiffBatch composed = std::move(*forward);
        composed.compose(*row);
        *row = std::move(composed);
      } else {
        auto inner = shared_->inner.borrow();
        source(*inner).restore_popped(popped->first, popped->second);
      }
      return err(std::move(e));
    }
    token = std::move(result).value();
  }
  token->reset();  // commits the revert with origin "undo"

  const Counter new_counter = get_counter_end(doc_, peer);
  if (new_counter == end_counter) return false;
  auto inner = shared_->inner.borrow();
  target(*inner).push_with_merge({end_counter, new_counter}, UndoItemMeta{}, false);
  inner->next_counter = new_counter;
  return true;
}

}  // namespace quom
