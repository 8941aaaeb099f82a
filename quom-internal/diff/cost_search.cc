#include "quom-internal/diff/cost_search.h"

#include <algorithm>
#include <utility>

#include "base/panic.h"

namespace quom::diff {
namespace {

// Grid coordinates relative to the compared ranges; both lengths are below 16,384.
struct Point {
  uint16_t old_index;
  uint16_t new_index;
};

struct QueueItem {
  Point point;
  uint32_t cost;
  Direction direction;
};

// A binary heap of queue items, smallest cost first. The exact sifting fixes which of several
// equally cheap items comes out first, and so which of several equally cheap scripts is chosen.
class CostQueue {
 public:
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  void push(const QueueItem& item) {
    items_.push_back(item);
    sift_up(items_.size() - 1);
  }

  QueueItem pop() {
    QueueItem top = items_.front();
    QueueItem last = items_.back();
    items_.pop_back();
    if (!items_.empty()) {
      items_.front() = last;
      sift_down_to_bottom();
    }
    return top;
  }

 private:
  // Moves the item at `pos` up while its cost is strictly smaller than its parent's.
  void sift_up(size_t pos) {
    QueueItem item = items_[pos];
    while (pos > 0) {
      size_t parent = (pos - 1) / 2;
      if (item.cost >= items_[parent].cost) break;
      items_[pos] = items_[parent];
      pos = parent;
    }
    items_[pos] = item;
  }

  // Moves the root down to the bottom level, always towards the child of smaller cost (the right
  // one on a tie), then back up.
  void sift_down_to_bottom() {
    const size_t end = items_.size();
    QueueItem item = items_[0];
    size_t pos = 0;
    size_t child = 1;
    while (end >= 2 && child <= end - 2) {
      if (items_[child].cost >= items_[child + 1].cost) ++child;
      items_[pos] = items_[child];
      pos = child;
      child = 2 * pos + 1;
    }
    if (child == end - 1) {
      items_[pos] = items_[child];
      pos = child;
    }
    items_[pos] = item;
    sift_up(pos);
  }

  std::vector<QueueItem> items_;
};

// Point -> the step of the cheapest way found to it, as a dense grid.
class VisitedMap {
 public:
  VisitedMap(size_t n, size_t m) : width_(m + 1), cells_((n + 1) * (m + 1), kNone) {}

  bool contains(Point p) const { return cells_[index(p)] != kNone; }
  void insert(Point p, Direction d) {
    cells_[index(p)] = static_cast<uint8_t>(d);
    ++size_;
  }
  Direction at(Point p) const {
    uint8_t cell = cells_[index(p)];
    QUOM_CHECK(cell != kNone);
    return static_cast<Direction>(cell);
  }
  size_t size() const { return size_; }

 private:
  static constexpr uint8_t kNone = 0xFF;
  size_t index(Point p) const { return size_t{p.old_index} * width_ + p.new_index; }

  size_t width_;
  std::vector<uint8_t> cells_;
  size_t size_ = 0;
};

std::vector<PathRun> walk_back(const VisitedMap& visited, Point end) {
  std::vector<PathRun> runs;
  Point p = end;
  while (p.old_index != 0 || p.new_index != 0) {
    Direction d = visited.at(p);
    if (!runs.empty() && runs.back().direction == d) {
      ++runs.back().count;
    } else {
      runs.push_back({d, 1});
    }
    if (d != Direction::kInsert) --p.old_index;
    if (d != Direction::kDelete) --p.new_index;
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

}  // namespace

std::optional<std::vector<PathRun>> cost_search(std::span<const char32_t> old_text,
                                                std::span<const char32_t> new_text) {
  const size_t n = old_text.size();
  const size_t m = new_text.size();
  QUOM_CHECK(n > 0 && m > 0 && n * m < kCostSearchMaxProduct);

  CostQueue queue;
  VisitedMap visited(n, m);
  queue.push({{0, 0}, 0, Direction::kEqual});
  while (!queue.empty()) {
    QueueItem item = queue.pop();
    const Point p = item.point;
    if (visited.contains(p)) continue;
    visited.insert(p, item.direction);
    if (p.old_index == n && p.new_index == m) return walk_back(visited, p);
    if (visited.size() + queue.size() > kCostSearchMaxEntries) return std::nullopt;

    auto step_cost = [&](Direction d) -> uint32_t {
      if (d == Direction::kEqual) return item.direction == Direction::kEqual ? 0 : 1;
      return item.direction == d ? 1 : 9;
    };
    auto add = [&](Point next, Direction d) {
      if (!visited.contains(next)) queue.push({next, item.cost + step_cost(d), d});
    };
    const bool old_left = p.old_index < n;
    const bool new_left = p.new_index < m;
    if (old_left) add({static_cast<uint16_t>(p.old_index + 1), p.new_index}, Direction::kDelete);
    if (new_left) add({p.old_index, static_cast<uint16_t>(p.new_index + 1)}, Direction::kInsert);
    if (old_left && new_left && old_text[p.old_index] == new_text[p.new_index]) {
      add({static_cast<uint16_t>(p.old_index + 1), static_cast<uint16_t>(p.new_index + 1)},
          Direction::kEqual);
    }
  }
  // (n, m) is always reachable, so the queue cannot run dry first.
  QUOM_PANIC("cost search ran out of points before the end of both texts");
}

}  // namespace quom::diff
