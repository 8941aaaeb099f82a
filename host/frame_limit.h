// FrameLimit: the per-frame size limit on what a client sends.
//
// The WebSocket layer limits whole messages only, so the connection passes every received byte
// through this watcher as well: it skips the HTTP upgrade request (up to its blank line), then
// follows the frame headers (RFC 6455 section 5.2) and refuses a frame whose announced payload
// exceeds kMaxFrameBytes. The bytes up to the end of that header still count as received, so
// frames before it are read as usual; the read that would bring its payload fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessavant::host {

class FrameLimit {
 public:
  static constexpr uint64_t kMaxFrameBytes = 16 * 1024 * 1024;
  static constexpr const char* kMessage = "frame larger than the limit of 16 MiB";

  // Follows the next `size` received bytes and gives how many of them come before the refusal:
  // all of them, or those up to the end of the first header over the limit (none once refused).
  size_t feed(const uint8_t* data, size_t size);

  bool refused() const { return phase_ == Phase::kRefused; }

 private:
  enum class Phase { kRequest, kHeader, kPayload, kRefused };

  void end_header();

  Phase phase_ = Phase::kRequest;
  int blank_line_matched_ = 0;  // bytes of "\r\n\r\n" matched so far
  uint8_t header_[14] = {};
  size_t header_size_ = 0;
  size_t header_needed_ = 2;
  uint64_t payload_left_ = 0;
};

}  // namespace tessavant::host
