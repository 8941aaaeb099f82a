#include "files/hash_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/fingerprint.h"
#include "files/tests/test_files.h"

namespace tessavant::files {
namespace {
namespace hash_queue_test_local {

using testing::TempDir;
using testing::write_file;

// Jobs that report their start and then wait until the gate opens.
class Gate {
 public:
  void pass(int job) {
    std::unique_lock lock(mutex_);
    started_.push_back(job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_for_starts(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_.size() >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<int> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  bool open_ = false;
};

TEST(HashQueue, ABurstRunsOnTheMostThreadsInTheOrderItCame) {
  HashQueue queue(2);
  Gate gate;
  for (int job = 0; job < 10; ++job) queue.run([&gate, job] { gate.pass(job); });
  gate.wait_for_starts(2);
  EXPECT_EQ(queue.threads(), 2u);
  EXPECT_EQ(queue.waiting(), 8u);
  EXPECT_THAT(gate.started(), ::testing::UnorderedElementsAre(0, 1));
  gate.open();
  queue.wait_until_idle();
  EXPECT_EQ(queue.threads(), 0u);
  EXPECT_EQ(queue.waiting(), 0u);
  const std::vector<int> started = gate.started();
  EXPECT_EQ(std::set<int>(started.begin(), started.end()).size(), 10u);
  // Idle, the queue starts a thread again for the next job.
  bool ran = false;
  queue.run([&] { ran = true; });
  queue.wait_until_idle();
  EXPECT_TRUE(ran);
}

size_t threads_of_this_process() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A hundred fingerprints taken at once hash on the shared queue's few threads, and each gets the
// digest of its file.
TEST(HashQueue, FingerprintsOfABurstShareTheFewThreads) {
  TempDir dir;
  const std::string content(4 * 1024 * 1024, 'a');
  write_file(dir / "f", content);
  HashQueue::shared().wait_until_idle();
  const size_t before = threads_of_this_process();
  std::vector<Fingerprint> fingerprints;
  size_t most = 0;
  for (int i = 0; i < 100; ++i) {
    auto read = Fingerprint::read(dir / "f");
    ASSERT_TRUE(read.ok() && *read);
    fingerprints.push_back(**read);
    most = std::max(most, threads_of_this_process());
  }
  EXPECT_LE(most, before + HashQueue::kMaxThreads);
  for (const Fingerprint& fingerprint : fingerprints) {
    EXPECT_EQ(fingerprint.digest->wait(), testing::fingerprint_of(dir / "f").digest->wait());
  }
}

// The caller may read the opened file before it is fingerprinted: the digest is still that of
// the whole file.
TEST(HashQueue, TakeHashesFromTheStartAfterTheFileWasRead) {
  TempDir dir;
  write_file(dir / "f", "abc");
  auto opened = open_with_status(dir / "f");
  ASSERT_TRUE(opened.ok() && *opened);
  char bytes[8];
  ASSERT_EQ(::read((*opened)->file.get(), bytes, sizeof bytes), 3);
  EXPECT_EQ((*opened)->size, 3u);
  const Fingerprint fingerprint = Fingerprint::take(**std::move(opened));
  EXPECT_EQ(fingerprint.size, 3u);
  EXPECT_EQ(fingerprint.digest->wait(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace hash_queue_test_local
}  // namespace
}  // namespace tessavant::files
