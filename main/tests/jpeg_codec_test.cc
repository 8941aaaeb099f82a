#include "main/linux/jpeg_codec.h"

#include <turbojpeg.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "main/linux/image_reader.h"

namespace tessavant::computer_use {
namespace {
namespace jpeg_codec_test_local {

using ::testing::ElementsAreArray;

// For each position of a table as a JPEG file stores it (zigzag), its place in the 8 × 8 block.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The 8-bit quantization tables of a JPEG file by their number, each in block order.
std::vector<std::array<int, 64>> quantization_tables(const quom::Bytes& jpeg) {
  std::vector<std::array<int, 64>> tables(4);
  for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xff;) {
    const uint8_t marker = jpeg[i + 1];
    const size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
    if (marker == 0xda) break;  // the scan follows
    if (marker == 0xdb) {
      for (size_t at = i + 4; at + 65 <= i + 2 + length; at += 65) {
        std::array<int, 64>& table = tables[jpeg[at] & 3];
        for (int k = 0; k < 64; ++k) table[kNaturalOrder[k]] = jpeg[at + 1 + k];
      }
    }
    i += 2 + length;
  }
  return tables;
}

// A 64 × 48 picture with a gradient in each channel.
RgbImage gradient(int64_t width = 64, int64_t height = 48) {
  RgbImage image{width, height, quom::Bytes(width * height * 3)};
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = image.rgb.data() + (y * width + x) * 3;
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = 128;
    }
  }
  return image;
}

TEST(JpegCodec, QualityFollowsTheCompressionFactor) {
  struct Case {
    double factor;
    std::array<int, 8> luminance;    // the first row of each table
    std::array<int, 4> chrominance;  // its first four entries
  };
  const Case cases[] = {
      {0.8, {6, 4, 4, 6, 10, 16, 20, 24}, {7, 7, 10, 19}},
      {1.0, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}},
      {0.5, {16, 11, 10, 16, 24, 40, 51, 61}, {17, 18, 24, 47}},
      // Below quality 1 the factor is held at 1.
      {0.0, {255, 255, 255, 255, 255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  linux_os::JpegCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    const std::optional<quom::Bytes> jpeg = codec.jpeg(gradient(), c.factor);
    ASSERT_TRUE(jpeg);
    const auto tables = quantization_tables(*jpeg);
    EXPECT_THAT(std::vector<int>(tables[0].begin(), tables[0].begin() + 8),
                ElementsAreArray(c.luminance));
    EXPECT_THAT(std::vector<int>(tables[1].begin(), tables[1].begin() + 4),
                ElementsAreArray(c.chrominance));
  }
}

TEST(JpegCodec, WritesAFourTwoZeroPictureOfTheSameSize) {
  linux_os::JpegCodec codec;
  const RgbImage image = gradient();
  const std::optional<quom::Bytes> jpeg = codec.jpeg(image, 0.8);
  ASSERT_TRUE(jpeg);
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, sampling = -1, colourspace = -1;
  ASSERT_EQ(tjDecompressHeader3(handle, jpeg->data(), jpeg->size(), &width, &height, &sampling,
                                &colourspace),
            0);
  tjDestroy(handle);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(sampling, TJSAMP_420);

  const std::optional<RgbImage> decoded = linux_os::read_image(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);
  int worst = 0;
  for (size_t i = 0; i < image.rgb.size(); ++i)
    worst = std::max(worst, std::abs(int{decoded->rgb[i]} - int{image.rgb[i]}));
  EXPECT_LE(worst, 16);
}

TEST(JpegCodec, NothingForWhatCannotBeEncoded) {
  linux_os::JpegCodec codec;
  RgbImage short_of_bytes = gradient();
  short_of_bytes.rgb.pop_back();
  const RgbImage cases[] = {RgbImage{}, RgbImage{0, 5, {}}, RgbImage{-1, -1, {}}, short_of_bytes,
                            RgbImage{65501, 1, quom::Bytes(65501 * 3)}};
  for (const RgbImage& image : cases) {
    SCOPED_TRACE(::testing::Message() << image.width << " x " << image.height);
    EXPECT_EQ(codec.jpeg(image, 0.8), std::nullopt);
  }
  EXPECT_EQ(codec.jpeg(gradient(), std::nan("")), std::nullopt);
}

}  // namespace jpeg_codec_test_local
}  // namespace
}  // namespace tessavant::computer_use
