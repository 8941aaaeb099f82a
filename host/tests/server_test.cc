// The server in this process, with greeting deadlines chosen for each test.
#include "host/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "host/host.h"

namespace tessavant::host {
namespace {
namespace server_test_local {

// Standard error sent to a file for the lifetime of the object, which can be read at any time.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~CapturedStderr() {
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }

  // What has been written so far, once it has `size` bytes or `within` has passed.
  std::string text(size_t size, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string out;
    for (;;) {
      out.clear();
      char buffer[4096];
      for (off_t at = 0;;) {
        const ssize_t n = pread(fileno(file_), buffer, sizeof(buffer), at);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
      }
      if (out.size() >= size || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  FILE* file_;
  int saved_;
};

// A TCP connection to the server.
int connect_to(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// A TCP connection to the server that completes the WebSocket handshake.
int handshake(uint16_t port) {
  const int fd = connect_to(port);
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[1024];
  while (response.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 101");
  return fd;
}

// The deadline runs from the accept: it covers the WebSocket upgrade as well as the greeting.
TEST(Server, DropsAClientThatDoesNotGreetInTime) {
  struct Case {
    std::string_view name;
    int (*open)(uint16_t port);
  };
  const Case kCases[] = {{"after the handshake", handshake},
                         {"without ever sending the upgrade request", connect_to}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto server = Server::bind({.greeting_deadline = std::chrono::milliseconds(300)}).value();
    const uint16_t port = server->port().value();
    server->start(std::make_shared<Host>(), std::string(64, 'a'));
    CapturedStderr captured;
    const auto started = std::chrono::steady_clock::now();
    const int fd = c.open(port);

    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);  // the host closes without a close frame
    const auto waited = std::chrono::steady_clock::now() - started;
    close(fd);

    EXPECT_EQ(n, 0);
    // The deadline runs from the accept, after `started`; a loaded machine may run it late.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(20));
    const std::string line =
        "tessavant office host: client ended: no greeting: deadline has elapsed\n";
    EXPECT_EQ(captured.text(line.size()), line);
  }
}

// The header of a client frame masked with the all-zero key, so the payload goes out as it is.
std::string frame_header(uint8_t first_byte, size_t length) {
  std::string f(1, static_cast<char>(first_byte));
  if (length < 126) {
    f += static_cast<char>(0x80 | length);
  } else if (length < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(length >> 8);
    f += static_cast<char>(length);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>(length >> shift);
  }
  return f + std::string(4, '\0');
}

std::string frame(uint8_t first_byte, size_t length) {
  return frame_header(first_byte, length) + std::string(length, 'x');
}

// Sends `bytes` (the host may drop the connection meanwhile), then waits for the connection's end.
void send_until_closed(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buffer[256];
  while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
  close(fd);
}

// Until the token is accepted a message may have 64 KiB at most, and a frame header announcing
// more ends the connection before its payload is read.
TEST(Server, LimitsTheGreetingTo64KiB) {
  constexpr std::string_view kTooLarge =
      "The WebSocket message exceeded the locally configured limit";
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view error;
  };
  const Case kCases[] = {
      {"exactly 64 KiB is read", frame(0x82, 64 << 10),
       "syntax error while parsing value - invalid literal at line 1, column 1"},
      {"one byte more", frame(0x82, (64 << 10) + 1), kTooLarge},
      {"over the limit with its second frame", frame(0x02, 32 << 10) + frame(0x80, (32 << 10) + 1),
       kTooLarge},
      {"a frame of 64 MiB, refused at its header",
       frame_header(0x82, 64 << 20) + std::string(1 << 20, 'x'), kTooLarge},
  };
  auto server = Server::bind().value();
  const uint16_t port = server->port().value();
  server->start(std::make_shared<Host>(), std::string(64, 'a'));
  CapturedStderr captured;
  std::string expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    send_until_closed(handshake(port), c.bytes);
    expected += fmt::format("tessavant office host: client ended: {}\n", c.error);
    EXPECT_EQ(captured.text(expected.size()), expected);
  }
}

TEST(Server, BindsToTheLoopbackOnAPortOfItsOwn) {
  auto a = Server::bind().value();
  auto b = Server::bind().value();
  EXPECT_NE(a->port().value(), 0);
  EXPECT_NE(a->port().value(), b->port().value());
}

}  // namespace server_test_local
}  // namespace
}  // namespace tessavant::host
