#include "host/render/png.h"

#include <png.h>

#include <cstring>
#include <string>

namespace tessavant::host::render {

quom::Result<std::string, HostError> encode_png(const Image& image) {
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = PNG_FORMAT_RGBA;
  const auto stride = static_cast<png_int_32>(image.width * 4);
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  std::string out;
  if (png_image_write_to_memory(&header, nullptr, &size, 0, image.rgba.data(), stride, nullptr)) {
    out.resize(size);
    if (png_image_write_to_memory(&header, out.data(), &size, 0, image.rgba.data(), stride,
                                  nullptr)) {
      out.resize(size);
      return out;
    }
  }
  std::string message = header.message;
  png_image_free(&header);
  return quom::err(HostError(std::move(message)).context("the picture could not be encoded"));
}

quom::Result<std::string, HostError> png(const Picture& picture) {
  const Image image = QUOM_TRY(rasterise(picture));
  return encode_png(image);
}

}  // namespace tessavant::host::render
