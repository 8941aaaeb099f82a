#include "main/linux/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tessavant::computer_use::linux_os {
namespace {

// A JPEG file records its size in 16 bits; the library takes at most this many on a side.
constexpr int64_t kMaxSide = 65500;

struct Destroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct Free {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<quom::Bytes> JpegCodec::jpeg(const RgbImage& image, double compression_factor) {
  if (image.empty() || image.width > kMaxSide || image.height > kMaxSide ||
      image.rgb.size() != static_cast<size_t>(image.width * image.height * 3) ||
      !std::isfinite(compression_factor)) {
    return std::nullopt;
  }
  const int quality =
      static_cast<int>(std::clamp(std::round(100 * compression_factor), 1.0, 100.0));
  std::unique_ptr<void, Destroy> handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(handle.get(), image.rgb.data(), static_cast<int>(image.width), 0,
                  static_cast<int>(image.height), TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, Free> owned(out);
  if (failed != 0 || out == nullptr) return std::nullopt;
  return quom::Bytes(out, out + size);
}

}  // namespace tessavant::computer_use::linux_os
