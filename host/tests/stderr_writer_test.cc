#include "host/stderr_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tessavant::host {
namespace {
namespace stderr_writer_test_local {

using std::chrono::steady_clock;

// Adds what the pipe holds to `got`, waiting up to 50 ms for something to come.
void read_some(int fd, std::string& got) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 50) <= 0) return;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) got.append(buffer, static_cast<size_t>(n));
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

// A pipe that nobody reads fills up; the writer still takes every line at once, keeps the first
// ones in order, and reports how many it dropped where they would have been.
TEST(StderrWriter, NeverWaitsForAFullPipeAndCountsWhatItDrops) {
  constexpr int kLines = 60;
  constexpr size_t kQueued = 4;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe is full before the writer starts, so its first line already waits.
  const int flags = fcntl(fds[1], F_GETFL);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  size_t filler = 0;
  for (char byte = 'f'; write(fds[1], &byte, 1) == 1;) ++filler;
  ASSERT_EQ(fcntl(fds[1], F_SETFL, flags), 0);
  auto line = [](int i) { return fmt::format("line {:02}", i); };
  {
    StderrWriter writer(fds[1], kQueued);
    const auto started = steady_clock::now();
    for (int i = 0; i < kLines; ++i) writer.write(line(i) + "\n");
    // A write that waited for the pipe would wait for ever; any bound tells them apart.
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(writer.drain(std::chrono::milliseconds(100)));

    // Once the pipe is read, everything queued goes out, and then room returns for new lines.
    std::string got;
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    do {
      read_some(fds[0], got);
    } while (!writer.drain(std::chrono::milliseconds(10)) && steady_clock::now() < deadline);
    writer.write("after\n");
    while (!got.ends_with("after\n") && steady_clock::now() < deadline) read_some(fds[0], got);

    ASSERT_GE(got.size(), filler);
    const std::vector<std::string> lines = lines_of(std::string_view(got).substr(filler));
    ASSERT_GE(lines.size(), kQueued + 2);
    const size_t kept = lines.size() - 2;
    EXPECT_LT(kept, static_cast<size_t>(kLines));
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(lines[i], line(static_cast<int>(i)));
    EXPECT_EQ(lines[kept], fmt::format("tessavant office host: {} lines of standard error were "
                                       "dropped",
                                       kLines - kept));
    EXPECT_EQ(lines.back(), "after");
    EXPECT_TRUE(writer.drain(std::chrono::seconds(1)));
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace stderr_writer_test_local
}  // namespace
}  // namespace tessavant::host
