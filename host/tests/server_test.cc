// The server in this process, with a greeting deadline short enough for a test.
#include "host/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "host/host.h"

namespace tessavant::host {
namespace {

// A TCP connection to the server that completes the WebSocket handshake.
int handshake(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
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

TEST(Server, DropsAClientThatDoesNotGreetInTime) {
  auto server = Server::bind({.greeting_deadline = std::chrono::milliseconds(300)}).value();
  const uint16_t port = server->port().value();
  server->start(std::make_shared<Host>(), std::string(64, 'a'));
  const int fd = handshake(port);

  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  char byte;
  const ssize_t n = recv(fd, &byte, 1, 0);  // the host closes without a close frame
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  close(fd);

  EXPECT_EQ(n, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(stderr_text,
            "tessavant office host: client ended: no greeting: deadline has elapsed\n");
}

TEST(Server, BindsToTheLoopbackOnAPortOfItsOwn) {
  auto a = Server::bind().value();
  auto b = Server::bind().value();
  EXPECT_NE(a->port().value(), 0);
  EXPECT_NE(a->port().value(), b->port().value());
}

}  // namespace
}  // namespace tessavant::host
