#include "quom-internal/undo/stack.h"

#include "base/panic.h"

namespace quom {

StackRow StackRow::fresh() {
  return StackRow{{}, std::make_shared<sync::Mutex<DiffBatch>>()};
}

Stack::Stack() {
  rows_.push_back(StackRow::fresh());
}

void Stack::push_with_merge(CounterSpan span, UndoItemMeta meta, bool can_merge) {
  if (rows_.empty()) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  StackRow& back = rows_.back();
  bool remote_changed = false;
  {
    auto batch = back.remote->lock();
    // Judged by the map: a container whose diff came out empty still separates the steps.
    remote_changed = !batch->diffs.empty();
  }
  if (remote_changed) {
    StackRow row = StackRow::fresh();
    row.items.push_back(StackItem{span, std::move(meta)});
    rows_.push_back(std::move(row));
    ++size_;
    return;
  }
  if (can_merge && !back.items.empty() && back.items.back().span.end == span.start) {
    back.items.back().span.end = span.end;
    return;
  }
  back.items.push_back(StackItem{span, std::move(meta)});
  ++size_;
}

std::optional<std::pair<StackItem, SharedDiffBatch>> Stack::pop() {
  while (rows_.size() > 1 && rows_.back().items.empty()) {
    StackRow removed = std::move(rows_.back());
    rows_.pop_back();
    auto removed_batch = removed.remote->lock();
    if (removed_batch->empty()) continue;
    auto batch = rows_.back().remote->lock();
    batch->compose(*removed_batch);
  }
  StackRow& back = rows_.back();
  if (back.items.empty()) {
    back.remote->lock()->clear();
    return std::nullopt;
  }
  if (size_ == 0) QUOM_PANIC("attempt to subtract with overflow");
  --size_;
  StackItem item = std::move(back.items.back());
  back.items.pop_back();
  return std::pair<StackItem, SharedDiffBatch>(std::move(item), back.remote);
}

void Stack::restore_popped(StackItem item, const SharedDiffBatch& batch) {
  StackRow& back = rows_.back();
  if (back.remote != batch) QUOM_PANIC("failed undo lost its remote-diff row");
  back.items.push_back(std::move(item));
  ++size_;
}

void Stack::compose_remote_event(std::span<const ContainerDiff> diffs) {
  if (size_ == 0) return;
  auto batch = rows_.back().remote->lock();
  for (const ContainerDiff& c : diffs) {
    const Diff* change = c.change();
    if (change == nullptr) continue;
    auto [held, inserted] = batch->diffs.try_emplace(c.id, *change);
    if (inserted) {
      batch->order.push_back(c.id);
    } else {
      held->second.compose_ref(*change);
    }
  }
}

void Stack::transform_based_on_this_delta(const DiffBatch& batch) {
  if (size_ == 0) return;
  rows_.back().remote->lock()->transform(batch, false);
}

void Stack::clear() {
  rows_.clear();
  rows_.push_back(StackRow::fresh());
  size_ = 0;
}

void Stack::drop_oldest() {
  if (size_ == 0) return;
  while (!rows_.empty() && rows_.front().items.empty()) rows_.pop_front();
  if (rows_.empty()) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  StackRow& front = rows_.front();
  --size_;
  front.items.pop_front();
  if (front.items.empty()) {
    rows_.pop_front();
    if (rows_.empty()) rows_.push_back(StackRow::fresh());
  }
}

}  // namespace quom
