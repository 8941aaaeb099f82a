#include "host/render/png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <memory>
#include <string>

namespace tessavant::host::render {
namespace {

// What the encoder's callbacks write to; kept on the heap, apart from the frame that calls
// setjmp, so that nothing the jump leaves behind is in doubt.
struct Output {
  std::string bytes;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<Output*>(png_get_io_ptr(png))
      ->bytes.append(reinterpret_cast<const char*>(data), size);
}

void flush_nothing(png_structp) {}

[[noreturn]] void stop(png_structp png, png_const_charp message) {
  static_cast<Output*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Encodes the rows; false with output.error set when libpng refuses. No C++ object lives in this
// frame, which the error handler leaves by longjmp.
bool write_png(Output& output, const Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, stop, ignore_warning);
  if (!png) {
    output.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (output.error.empty()) output.error = "out of memory";
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &output, write_bytes, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Pages are mostly white: the Sub filter and a fast level keep them small at a fraction of the
  // default's time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, &image.rgba[static_cast<size_t>(y) * image.width * 4]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

quom::Result<std::string, HostError> encode_png(const Image& image) {
  if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return quom::err(
        HostError("the pixels do not match the size").context("the picture could not be encoded"));
  }
  const auto output = std::make_unique<Output>();
  if (!write_png(*output, image)) {
    return quom::err(
        HostError(std::move(output->error)).context("the picture could not be encoded"));
  }
  return std::move(output->bytes);
}

quom::Result<std::string, HostError> png(const Picture& picture) {
  const Image image = QUOM_TRY(rasterise(picture));
  return encode_png(image);
}

}  // namespace tessavant::host::render
