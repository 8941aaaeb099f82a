// The computer-use app's reader of the pictures it is sent, PNG or JPEG files: reader 0 takes the
// file's bytes, reader 1 the base64 text a request carries them in. A picture that reads lies
// within the reader's bounds and holds three samples per pixel; decoded base64 encodes to a text
// that decodes to the same bytes.
#include <png.h>

#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "main/base64.h"
#include "main/linux/image_reader.h"
#include "main/linux/jpeg_codec.h"

namespace quom::fuzz {
namespace {
namespace app_image_fuzz_local {

namespace cu = tessavant::computer_use;

void read_picture(BytesView bytes) {
  const std::optional<cu::RgbImage> image = cu::linux_os::read_image(bytes);
  if (!image) return;
  require(image->width > 0 && image->height > 0 && image->width <= cu::linux_os::kMaxImageSide &&
              image->height <= cu::linux_os::kMaxImageSide &&
              image->width * image->height <= cu::linux_os::kMaxImagePixels,
          "a picture lies within the bounds");
  require(image->rgb.size() == static_cast<size_t>(image->width * image->height * 3),
          "a picture holds three samples per pixel");
}

void run(BytesView input) {
  auto [which, body] = pick(input, 2);
  if (which == 0) return read_picture(body);
  const std::optional<Bytes> bytes = cu::base64_decode(as_chars(body));
  if (!bytes) return;
  // The text's unused low bits before "=" may be set; the bytes still come back the same.
  require(cu::base64_decode(cu::base64_encode(*bytes)) == bytes, "base64 round trip");
  read_picture(*bytes);
}

// A PNG file of `image` in libpng's simplified format `format` (samples taken from the RGB ones).
Bytes png_of(const cu::RgbImage& image, png_uint_32 format, png_uint_32 flags = 0) {
  const size_t channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  Bytes pixels;
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    for (size_t c = 0; c < channels; ++c) pixels.push_back(image.rgb[i + c % 3]);
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = format;
  png.flags = flags;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, pixels.data(), 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<Bytes> seeds() {
  cu::RgbImage picture{12, 9, {}};
  for (int64_t i = 0; i < picture.width * picture.height; ++i) {
    picture.rgb.push_back(static_cast<uint8_t>(i * 7));
    picture.rgb.push_back(static_cast<uint8_t>(255 - i));
    picture.rgb.push_back(static_cast<uint8_t>(i % 3 * 100));
  }
  cu::linux_os::JpegCodec codec;
  const std::vector<Bytes> files = {
      png_of(picture, PNG_FORMAT_RGB),
      png_of(picture, PNG_FORMAT_GRAY),
      png_of(picture, PNG_FORMAT_RGBA),
      png_of(picture, PNG_FORMAT_GA, PNG_IMAGE_FLAG_FAST),
      codec.jpeg(picture, 0.8).value_or(Bytes()),
      codec.jpeg(picture, 0.1).value_or(Bytes()),
  };
  std::vector<Bytes> out;
  for (const Bytes& f : files) out.push_back(with_selector(0, f));
  const std::string text = cu::base64_encode(files[0]);
  out.push_back(with_selector(1, as_bytes(text)));
  return out;
}

TESSAVANT_FUZZ_TARGET(app_image, run, seeds);

}  // namespace app_image_fuzz_local
}  // namespace

}  // namespace quom::fuzz
