#include "main/main_loop.h"

#include <future>
#include <memory>

#include "base/panic.h"

namespace tessavant::computer_use {

using Steady = std::chrono::steady_clock;

MainLoop::MainLoop() : main_(std::this_thread::get_id()) {}

void MainLoop::run() {
  QUOM_CHECK(is_main());
  std::unique_lock lock(mutex_);
  while (!terminated_) {
    if (work_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = work_.begin();
    if (first->first.first > Steady::now()) {
      changed_.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> work = std::move(first->second);
    work_.erase(first);
    lock.unlock();
    work();
    lock.lock();
  }
}

void MainLoop::add(Steady::time_point due, std::function<void()> work) {
  // Notified under the lock, so that a poster never touches the loop after the main thread could
  // have run its work and moved on.
  std::lock_guard lock(mutex_);
  work_.emplace(Due{due, posted_++}, std::move(work));
  changed_.notify_one();
}

void MainLoop::post(std::function<void()> work) {
  add(Steady::now(), std::move(work));
}

void MainLoop::post_after(double seconds, std::function<void()> work) {
  add(Steady::now() +
          std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
      std::move(work));
}

void MainLoop::run_and_wait(std::function<void()> work) {
  if (is_main()) return work();
  post_and_wait(*this, std::move(work));
}

bool MainLoop::is_main() const {
  return std::this_thread::get_id() == main_;
}

void MainLoop::terminate() {
  std::lock_guard lock(mutex_);
  terminated_ = true;
  changed_.notify_one();
}

void post_and_wait(MainQueue& queue, std::function<void()> work) {
  // The posted work shares the promise, so setting it never meets a promise already gone.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  queue.post([work = std::move(work), done] {
    work();
    done->set_value();
  });
  finished.wait();
}

}  // namespace tessavant::computer_use
