#include "host/frame_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavant::host {
namespace {
namespace frame_limit_test_local {

const std::string kRequest =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A masked client frame header announcing `length` payload bytes (RFC 6455 section 5.2).
std::string header(uint64_t length, uint8_t opcode = 0x82) {
  std::string h(1, static_cast<char>(opcode));
  if (length < 126) {
    h += static_cast<char>(0x80 | length);
  } else if (length < 65536) {
    h += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>(length >> shift);
  } else {
    h += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>(length >> shift);
  }
  return h + std::string(4, '\x5a');  // masking key
}

// Feeds `bytes` in pieces of `piece` bytes; the number of bytes accepted in all.
size_t feed_all(FrameLimit& limit, const std::string& bytes, size_t piece) {
  size_t accepted = 0;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    const size_t n = std::min(piece, bytes.size() - i);
    accepted += limit.feed(reinterpret_cast<const uint8_t*>(bytes.data() + i), n);
  }
  return accepted;
}

TEST(FrameLimit, FollowsFramesAfterTheUpgradeRequest) {
  const uint64_t kMax = FrameLimit::kMaxFrameBytes;
  struct Case {
    std::string_view name;
    std::string bytes;
    bool refused;
    size_t accepted;  // when refused
  };
  const std::string small = header(5) + "hello";
  const std::string medium = header(300) + std::string(300, 'm');
  // The length bytes of a frame over the limit, as a payload that looks like a header.
  const std::string decoy = header(64) + header(kMax + 1) + std::string(64 - 14, 'd');
  const Case kCases[] = {
      {"small frames", kRequest + small + medium + header(0, 0x8A) + small, false, 0},
      {"exactly the limit", kRequest + header(kMax), false, 0},
      {"headers inside payloads are payload", kRequest + decoy + small, false, 0},
      {"one byte over", kRequest + small + header(kMax + 1) + "xyz", true,
       kRequest.size() + small.size() + 14},
      {"64-bit length", kRequest + header(UINT64_MAX), true, kRequest.size() + 14},
      {"unmasked 16-bit length over nothing",
       kRequest + std::string("\x82\x7e\x01\x00", 4) + std::string(256, 'u') + header(kMax + 2),
       true, kRequest.size() + 4 + 256 + 14},
      {"blank lines in the request's own lines", "GET / HTTP/1.1\r\nA: b\r\r\n\n\r\n\r\n" + small,
       false, 0},
  };
  for (const Case& c : kCases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      FrameLimit limit;
      const size_t accepted = feed_all(limit, c.bytes, piece);
      EXPECT_EQ(limit.refused(), c.refused);
      EXPECT_EQ(accepted, c.refused ? c.accepted : c.bytes.size());
    }
  }
}

TEST(FrameLimit, RefusesEverythingAfterTheRefusal) {
  FrameLimit limit;
  const std::string bytes = kRequest + header(FrameLimit::kMaxFrameBytes + 1);
  feed_all(limit, bytes, bytes.size());
  const uint8_t more[] = {1, 2, 3};
  EXPECT_EQ(limit.feed(more, sizeof(more)), 0u);
  EXPECT_TRUE(limit.refused());
}

}  // namespace frame_limit_test_local
}  // namespace
}  // namespace tessavant::host
