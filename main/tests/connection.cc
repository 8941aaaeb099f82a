#include "main/tests/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace tessavant::computer_use::testing {
namespace {

// Whatever `fd` holds now, without waiting.
std::string drain(int fd) {
  std::string out;
  char chunk[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return out;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return out;
    out.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

Connection::Connection() {
  int pair[2], pipe_fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no socketpair or pipe";
    return;
  }
  ours_ = pair[0];
  served_ = pair[1];
  error_read_ = pipe_fds[0];
  error_write_ = pipe_fds[1];
}

Connection::~Connection() {
  for (int fd : {ours_, served_, error_read_, error_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Connection::send(std::string_view bytes) {
  ASSERT_TRUE(write_all(ours_, bytes));
}

void Connection::end_input() {
  ::shutdown(ours_, SHUT_WR);
}

void Connection::close_output_reader() {
  ::shutdown(ours_, SHUT_RD);
}

nlohmann::json Connection::reply() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{ours_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no reply line came";
      return nullptr;
    }
    char chunk[65536];
    const ssize_t n = ::read(ours_, chunk, sizeof chunk);
    if (n <= 0) {
      ADD_FAILURE() << "the output ended before a reply line";
      return nullptr;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  const std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  nlohmann::json reply = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) ADD_FAILURE() << "the reply line is no JSON: " << line.substr(0, 200);
  return reply;
}

bool Connection::readable() {
  pollfd p{ours_, POLLIN, 0};
  return !buffer_.empty() || (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0);
}

std::string Connection::rest_of_output() {
  std::string out = std::move(buffer_) + drain(ours_);
  buffer_.clear();
  return out;
}

std::string Connection::error_output() {
  return drain(error_read_);
}

}  // namespace tessavant::computer_use::testing
