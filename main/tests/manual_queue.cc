#include "main/tests/manual_queue.h"

#include <chrono>
#include <cmath>

namespace tessavant::computer_use::testing {
namespace {

int64_t micros(double seconds) {
  return std::llround(seconds * 1e6);
}

}  // namespace

ManualQueue::ManualQueue(FakeClock* clock) : main_(std::this_thread::get_id()), clock_(clock) {}

void ManualQueue::post(std::function<void()> work) {
  post_after(0, std::move(work));
}

void ManualQueue::post_after(double seconds, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.emplace(Due{now_ + micros(seconds), count_++}, std::move(work));
  posted_.notify_all();
}

void ManualQueue::run_and_wait(std::function<void()> work) {
  if (is_main()) return work();
  post_and_wait(*this, std::move(work));
}

bool ManualQueue::is_main() const {
  return std::this_thread::get_id() == main_;
}

void ManualQueue::terminate() {
  std::lock_guard lock(mutex_);
  terminated_ = true;
}

std::function<void()> ManualQueue::take_due(int64_t until) {
  std::lock_guard lock(mutex_);
  if (work_.empty() || work_.begin()->first.first > until) return nullptr;
  auto first = work_.begin();
  const int64_t step = first->first.first - now_;
  if (step > 0) {
    now_ += step;
    if (clock_ != nullptr) clock_->advance(static_cast<double>(step) / 1e6);
  }
  std::function<void()> work = std::move(first->second);
  work_.erase(first);
  return work;
}

void ManualQueue::advance(double seconds) {
  int64_t until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + micros(seconds);
  }
  while (auto work = take_due(until)) work();
  std::lock_guard lock(mutex_);
  if (clock_ != nullptr) clock_->advance(static_cast<double>(until - now_) / 1e6);
  now_ = until;
}

void ManualQueue::run_until(const std::function<bool()>& done) {
  while (!done()) {
    int64_t until;
    {
      std::lock_guard lock(mutex_);
      until = now_;
    }
    if (auto work = take_due(until)) {
      work();
      continue;
    }
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

double ManualQueue::now() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(now_) / 1e6;
}

bool ManualQueue::terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

}  // namespace tessavant::computer_use::testing
