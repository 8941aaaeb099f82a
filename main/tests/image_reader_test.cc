#include "main/linux/image_reader.h"

#include <png.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

#include "main/linux/jpeg_codec.h"
#include "main/tests/standard_error.h"

namespace tessavant::computer_use {
namespace {
namespace image_reader_test_local {

using linux_os::read_image;

// A PNG file of `pixels` in one of libpng's simplified formats.
quom::Bytes png(int width, int height, png_uint_32 format, const quom::Bytes& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
  quom::Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// An all-black one-bit greyscale PNG file, which stays small at any size.
quom::Bytes black_bilevel_png(png_uint_32 width, png_uint_32 height) {
  quom::Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* bytes = static_cast<quom::Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const quom::Bytes row((width + 7) / 8);
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ImageReader, ReadsPngFilesOfEachKindAsRgb) {
  struct Case {
    std::string_view name;
    png_uint_32 format;
    quom::Bytes pixels;  // two pixels
    quom::Bytes rgb;
  };
  const Case cases[] = {
      {"rgb", PNG_FORMAT_RGB, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60}},
      {"grey", PNG_FORMAT_GRAY, {0, 200}, {0, 0, 0, 200, 200, 200}},
      {"transparent over white",
       PNG_FORMAT_RGBA,
       {10, 20, 30, 255, 0, 0, 0, 0},
       {10, 20, 30, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RgbImage> image = read_image(png(2, 1, c.format, c.pixels));
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, (RgbImage{2, 1, c.rgb}));
  }
}

TEST(ImageReader, NothingForOtherOrDamagedFilesAndNotAWordOnStandardError) {
  const quom::Bytes good_png = png(40, 30, PNG_FORMAT_RGB, quom::Bytes(40 * 30 * 3, 90));
  linux_os::JpegCodec codec;
  const quom::Bytes good_jpeg = *codec.jpeg(RgbImage{40, 30, quom::Bytes(40 * 30 * 3, 90)}, 0.8);
  const auto cut = [](quom::Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const auto flipped = [](quom::Bytes bytes, size_t at) {
    bytes[at] ^= 0x55;
    return bytes;
  };
  struct Case {
    std::string_view name;
    quom::Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"a bitmap file", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a PNG signature alone", cut(good_png, 8)},
      {"a PNG cut in its data", cut(good_png, good_png.size() - 20)},
      {"a PNG with a damaged header", flipped(good_png, 20)},
      {"a PNG with damaged data", flipped(good_png, good_png.size() - 20)},
      {"a JPEG start alone", cut(good_jpeg, 3)},
      {"a JPEG cut in its scan", cut(good_jpeg, good_jpeg.size() - 40)},
      {"a JPEG with a damaged marker", flipped(good_jpeg, 2)},
  };
  ASSERT_TRUE(read_image(good_png));
  ASSERT_TRUE(read_image(good_jpeg));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RgbImage> image;
    EXPECT_EQ(testing::standard_error_of([&] { image = read_image(c.bytes); }), "");
    EXPECT_EQ(image, std::nullopt);
  }
}

TEST(ImageReader, RefusesPicturesBeyondTheBounds) {
  EXPECT_TRUE(read_image(black_bilevel_png(16384, 1)));
  EXPECT_FALSE(read_image(black_bilevel_png(16385, 1)));
  EXPECT_FALSE(read_image(black_bilevel_png(1, 16385)));
  // 2^26 + 8192 pixels, in a file of a few kilobytes.
  const quom::Bytes vast = black_bilevel_png(8192, 8193);
  EXPECT_LT(vast.size(), 100000u);
  EXPECT_FALSE(read_image(vast));

  linux_os::JpegCodec codec;
  EXPECT_TRUE(read_image(*codec.jpeg(RgbImage{16384, 8, quom::Bytes(16384 * 8 * 3)}, 0.8)));
  EXPECT_FALSE(read_image(*codec.jpeg(RgbImage{16385, 8, quom::Bytes(16385 * 8 * 3)}, 0.8)));
}

}  // namespace image_reader_test_local
}  // namespace
}  // namespace tessavant::computer_use
