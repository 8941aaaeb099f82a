#include "files/hash_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tessavant::files {

struct HashQueue::State {
  explicit State(size_t most) : max_threads(most) {}

  const size_t max_threads;
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;

  // One thread's loop: the oldest job, until none is left.
  static void drain(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->jobs.empty()) {
      std::function<void()> job = std::move(state->jobs.front());
      state->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job owns goes before the next one starts
      lock.lock();
    }
    --state->threads;
    if (state->threads == 0) state->idle.notify_all();
  }
};

HashQueue& HashQueue::shared() {
  static HashQueue* const queue = new HashQueue(kMaxThreads);
  return *queue;
}

HashQueue::HashQueue(size_t max_threads) : state_(std::make_shared<State>(max_threads)) {}

void HashQueue::run(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  if (state_->threads >= state_->max_threads) return;
  ++state_->threads;
  lock.unlock();
  try {
    std::thread([state = state_] { State::drain(state); }).detach();
  } catch (const std::system_error&) {
    // A running thread takes the job before it ends; with none, this thread drains the queue
    // itself, counted as the thread that could not be started.
    lock.lock();
    if (state_->threads > 1) {
      --state_->threads;
      return;
    }
    lock.unlock();
    State::drain(state_);
  }
}

size_t HashQueue::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

size_t HashQueue::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->jobs.size();
}

void HashQueue::wait_until_idle() const {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->threads == 0 && state_->jobs.empty(); });
}

}  // namespace tessavant::files
