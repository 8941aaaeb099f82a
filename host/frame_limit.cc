#include "host/frame_limit.h"

#include <algorithm>

namespace tessavant::host {

size_t FrameLimit::feed(const uint8_t* data, size_t size) {
  static constexpr uint8_t kBlankLine[] = {'\r', '\n', '\r', '\n'};
  size_t i = 0;
  while (i < size) {
    switch (phase_) {
      case Phase::kRefused:
        return i;
      case Phase::kRequest: {
        const uint8_t byte = data[i++];
        if (byte == kBlankLine[blank_line_matched_]) {
          if (++blank_line_matched_ == 4) phase_ = Phase::kHeader;
        } else {
          blank_line_matched_ = byte == '\r' ? 1 : 0;
        }
        break;
      }
      case Phase::kHeader:
        header_[header_size_++] = data[i++];
        if (header_size_ == 2) {
          // Second byte: mask bit, then a 7-bit length; 126 and 127 announce 2 or 8 length bytes.
          const uint8_t length7 = header_[1] & 0x7F;
          header_needed_ = 2 +
                           (length7 == 126   ? 2
                            : length7 == 127 ? 8
                                             : 0) +
                           ((header_[1] & 0x80) ? 4 : 0);
        }
        if (header_size_ == header_needed_) end_header();
        break;
      case Phase::kPayload: {
        const uint64_t take = std::min<uint64_t>(payload_left_, size - i);
        payload_left_ -= take;
        i += take;
        if (payload_left_ == 0) phase_ = Phase::kHeader;
        break;
      }
    }
  }
  return i;
}

void FrameLimit::end_header() {
  const uint8_t length7 = header_[1] & 0x7F;
  uint64_t length = length7;
  if (length7 >= 126) {
    const size_t bytes = length7 == 126 ? 2 : 8;
    length = 0;
    for (size_t k = 0; k < bytes; ++k) length = (length << 8) | header_[2 + k];  // big-endian
  }
  header_size_ = 0;
  header_needed_ = 2;
  if (length > kMaxFrameBytes) {
    phase_ = Phase::kRefused;
  } else {
    payload_left_ = length;
    phase_ = length > 0 ? Phase::kPayload : Phase::kHeader;
  }
}

}  // namespace tessavant::host
