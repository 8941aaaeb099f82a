// HashQueue: runs the background hashing of fingerprints on a few threads at most, in the order
// the jobs came, so that a burst of opens cannot start a thread each.
//
//   auto job = std::make_shared<HashJob>(...);        // owns the open file and the digest cell
//   HashQueue::shared().run([job] { job->run(); });  // returns at once
//
// A thread is started only while fewer than the most are running and a job waits; it takes jobs
// until none is left and then ends, so an idle queue holds no thread. The threads are detached:
// nothing waits for them, and a job may still run while the process exits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tessavant::files {

class HashQueue {
 public:
  // How many jobs of the process's queue run at once.
  static constexpr size_t kMaxThreads = 2;

  // The process's queue of kMaxThreads threads. It is never destroyed, so that a job still
  // running at exit finds it.
  static HashQueue& shared();

  // REQUIRES: max_threads >= 1.
  explicit HashQueue(size_t max_threads);
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;
  // The threads keep what they share with the queue, so the queue may go before they end.
  ~HashQueue() = default;

  // Queues `job` and returns at once. When no thread can be started and none is running, the job
  // runs on the calling thread instead, so that no job waits for ever.
  void run(std::function<void()> job);

  // The threads running now and the jobs waiting for one.
  size_t threads() const;
  size_t waiting() const;

  // Blocks until no job waits or runs and every thread has left its loop.
  void wait_until_idle() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessavant::files
