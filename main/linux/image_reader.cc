#include "main/linux/image_reader.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace tessavant::computer_use::linux_os {
namespace {

bool within_bounds(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

bool starts_with(quom::BytesView bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::optional<RgbImage> read_png(quom::BytesView bytes) {
  // The simplified interface keeps its errors and warnings in `message` instead of printing them.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (!within_bounds(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage image{png.width, png.height, quom::Bytes(PNG_IMAGE_SIZE(png))};
  const png_color white{255, 255, 255};
  // Frees `png` whether it succeeds or not.
  if (!png_image_finish_read(&png, &white, image.rgb.data(), 0, nullptr)) return std::nullopt;
  return image;
}

struct DestroyDecompressor {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::optional<RgbImage> read_jpeg(quom::BytesView bytes) {
  std::unique_ptr<void, DestroyDecompressor> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  // TurboJPEG keeps its messages for tjGetErrorStr2 instead of printing them.
  auto* data = const_cast<unsigned char*>(bytes.data());
  const unsigned long size = bytes.size();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) !=
          0 ||
      !within_bounds(width, height)) {
    return std::nullopt;
  }
  RgbImage image{width, height, quom::Bytes(static_cast<size_t>(width) * height * 3)};
  // A warning means damaged data too, so decoding stops at the first: a cut file that claims a
  // large picture would otherwise be decoded whole, every missing row made up. A progressive file
  // with an absurd number of scans would take very long to decode.
  if (tjDecompress2(handle.get(), data, size, image.rgb.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<RgbImage> read_image(quom::BytesView bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return read_png(bytes);
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) return read_jpeg(bytes);
  return std::nullopt;
}

}  // namespace tessavant::computer_use::linux_os
