#include "quom-kv-store/compression.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <random>

#include "base/testing/result_matchers.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace compression_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

Bytes compressible(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>("tessellate"[i % 10] + (i / 4096) % 3);
  return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& c : out) c = static_cast<uint8_t>(rng());
  return out;
}

Bytes lz4(BytesView data) {
  Bytes out;
  compress(out, data, CompressionType::kLz4);
  return out;
}

Result<Bytes, QuomError> unlz4(BytesView frame, size_t max_size = kUnlimited) {
  Bytes out;
  QUOM_TRY(decompress(out, frame, CompressionType::kLz4, max_size));
  return out;
}

TEST(Compression, FrameDescriptorFollowsTheWholeInputLength) {
  struct Case {
    std::string_view name;
    size_t size;
    std::string_view header_hex;  // magic, FLG 0x60, BD, header checksum
  };
  const Case kCases[] = {
      {"empty", 0, "04224d18604082"},
      {"64 KiB", 64 << 10, "04224d18604082"},
      {"one past 64 KiB", (64 << 10) + 1, "04224d186050fb"},
      {"256 KiB", 256 << 10, "04224d186050fb"},
      {"300 KiB", 300 << 10, "04224d18607073"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes frame = lz4(compressible(c.size));
    ASSERT_GE(frame.size(), 11u);
    EXPECT_EQ(to_hex(BytesView(frame).first(7)), c.header_hex);
    EXPECT_EQ(to_hex(BytesView(frame).last(4)), "00000000");  // end mark
    EXPECT_THAT(unlz4(frame), ::quom::testing::IsOkAndHolds(compressible(c.size)));
  }
  EXPECT_EQ(to_hex(lz4({})), "04224d1860408200000000");
}

TEST(Compression, IncompressibleDataBlocksAreStoredWithTheHighBit) {
  Bytes data = random_bytes(1000, 7);
  Bytes frame = lz4(data);
  ASSERT_EQ(frame.size(), 7 + 4 + data.size() + 4);
  EXPECT_EQ(to_hex(BytesView(frame).subspan(7, 4)), "e8030080");  // 1000 | 0x80000000
  EXPECT_THAT(unlz4(frame), ::quom::testing::IsOkAndHolds(data));
}

TEST(Compression, ReadsHandWrittenStandardSkippableAndLegacyFrames) {
  // "hello" as a literal-only LZ4 block: token 0x50, then the five bytes.
  const std::string_view kStandard = "04224d18604082 05000080 68656c6c6f 00000000";
  const std::string_view kSkippable = "502a4d18 03000000 aabbcc";
  const std::string_view kLegacy = "02214c18 06000000 5068656c6c6f";
  struct Case {
    std::string_view name;
    std::string hex;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"standard", std::string(kStandard), "hello"},
      {"skippable alone", std::string(kSkippable), ""},
      {"legacy alone", std::string(kLegacy), "hello"},
      {"legacy then standard", std::string(kLegacy) + std::string(kStandard), "hellohello"},
      {"skippable, standard, legacy",
       std::string(kSkippable) + std::string(kStandard) + std::string(kLegacy), "hellohello"},
      {"legacy with two blocks", "02214c18 06000000 5068656c6c6f 02000000 1021", "hello!"},
      {"nothing", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(unlz4(hex_bytes(c.hex)), ::quom::testing::IsOkAndHolds(testing::b(c.expected)));
  }
}

TEST(Compression, ManySmallFramesAfterALargeOne) {
  // Output space grows with what is decoded, not with each frame or legacy block.
  Bytes input = lz4(compressible(1 << 20));
  Bytes expected = compressible(1 << 20);
  Bytes standard = hex_bytes("04224d18604082 05000080 68656c6c6f 00000000");
  Bytes legacy_block = hex_bytes("06000000 5068656c6c6f");
  for (int i = 0; i < 5000; ++i) {
    input.insert(input.end(), standard.begin(), standard.end());
    expected.insert(expected.end(), {'h', 'e', 'l', 'l', 'o'});
  }
  input.insert(input.end(), {0x02, 0x21, 0x4c, 0x18});
  for (int i = 0; i < 5000; ++i) {
    input.insert(input.end(), legacy_block.begin(), legacy_block.end());
    expected.insert(expected.end(), {'h', 'e', 'l', 'l', 'o'});
  }
  EXPECT_THAT(unlz4(input), ::quom::testing::IsOkAndHolds(expected));
}

TEST(Compression, RefusesBrokenFramesWithTheDecodersDescription) {
  Bytes frame = lz4(compressible(5000));
  Bytes cut(frame.begin(), frame.end() - 3);
  Bytes bad_magic = frame;
  bad_magic[0] ^= 1;
  Bytes bad_header_checksum = frame;
  bad_header_checksum[6] ^= 1;

  struct Case {
    std::string_view name;
    Bytes input;
    std::string_view message;
  };
  const Case kCases[] = {
      {"truncated frame", cut, "LZ4 frame is truncated"},
      {"unknown magic", bad_magic, "ERROR_frameType_unknown"},
      {"header checksum", bad_header_checksum, "ERROR_headerChecksum_invalid"},
      {"legacy block cut short", hex_bytes("02214c18 06000000 5068656c"),
       "LZ4 legacy frame is truncated"},
      {"legacy size word cut short", hex_bytes("02214c18 0600"), "LZ4 legacy frame is truncated"},
      {"legacy block malformed", hex_bytes("02214c18 02000000 f0ff"),
       "LZ4 legacy block is malformed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(unlz4(c.input), IsErr(QuomError(QuomError::DecodeError{std::string(c.message)})));
  }
}

// A frame written with a content checksum and a content size, which our writer never sets but a
// reader must verify.
Bytes frame_with_checks(BytesView data) {
  LZ4F_preferences_t prefs = LZ4F_INIT_PREFERENCES;
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  prefs.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
  prefs.frameInfo.contentSize = data.size();
  Bytes out(LZ4F_compressFrameBound(data.size(), &prefs));
  out.resize(LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs));
  return out;
}

TEST(Compression, VerifiesDeclaredChecksumsAndContentSize) {
  Bytes data = compressible(3000);
  Bytes good = frame_with_checks(data);
  ASSERT_THAT(unlz4(good), ::quom::testing::IsOkAndHolds(data));

  Bytes bad_content = good;
  bad_content[bad_content.size() - 1] ^= 1;  // the content checksum
  EXPECT_THAT(unlz4(bad_content),
              IsErr(QuomError(QuomError::DecodeError{"ERROR_contentChecksum_invalid"})));

  Bytes bad_block = good;
  bad_block[bad_block.size() - 9] ^= 1;  // the block checksum, before end mark and content sum
  EXPECT_THAT(unlz4(bad_block),
              IsErr(QuomError(QuomError::DecodeError{"ERROR_blockChecksum_invalid"})));

  // Claim one byte more than the frame holds, and reseal the header checksum.
  Bytes wrong_size = good;
  size_t content_size_at = 6;  // after magic, FLG, BD
  wrong_size[content_size_at] = static_cast<uint8_t>(wrong_size[content_size_at] + 1);
  size_t header_checksum_at = content_size_at + 8;
  wrong_size[header_checksum_at] =
      static_cast<uint8_t>(XXH32(&wrong_size[4], header_checksum_at - 4, 0) >> 8);
  EXPECT_THAT(unlz4(wrong_size), IsErr(QuomError(QuomError::DecodeError{"ERROR_frameSize_wrong"})));

  // The same thread decodes the next frame normally after a frame was abandoned midway.
  Bytes cut(wrong_size.begin(), wrong_size.begin() + 40);
  EXPECT_FALSE(unlz4(cut).ok());
  EXPECT_THAT(unlz4(lz4(data)), ::quom::testing::IsOkAndHolds(data));
  EXPECT_FALSE(unlz4(cut, 10).ok());
  EXPECT_THAT(unlz4(lz4(data)), ::quom::testing::IsOkAndHolds(data));
}

TEST(Compression, ReadsFramesWithLinkedBlocks) {
  // Other writers may link blocks, so that later blocks refer back into earlier output.
  Bytes data = compressible(300'000);
  LZ4F_preferences_t prefs = LZ4F_INIT_PREFERENCES;
  prefs.frameInfo.blockMode = LZ4F_blockLinked;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  Bytes frame(LZ4F_compressFrameBound(data.size(), &prefs));
  frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), data.data(), data.size(), &prefs));
  EXPECT_THAT(unlz4(frame), ::quom::testing::IsOkAndHolds(data));
}

TEST(Compression, StopsAtTheSizeLimit) {
  Bytes data = compressible(200'000);
  Bytes frame = lz4(data);
  const QuomError kTooBig = QuomError::DecodeError{"LZ4 data decodes to more than 196607 bytes"};
  EXPECT_THAT(unlz4(frame, 196'607), IsErr(kTooBig));
  EXPECT_THAT(unlz4(frame, 200'000), ::quom::testing::IsOkAndHolds(data));

  Bytes out;
  EXPECT_THAT(decompress(out, data, CompressionType::kNone, 196'607), IsErr(kTooBig));
  EXPECT_TRUE(out.empty());
  EXPECT_THAT(decompress(out, data, CompressionType::kNone), IsOk());
  EXPECT_EQ(out, data);

  // Legacy blocks are held to the same limit.
  Bytes legacy = hex_bytes("02214c18 06000000 5068656c6c6f");
  EXPECT_THAT(unlz4(legacy, 4),
              IsErr(QuomError(QuomError::DecodeError{"LZ4 data decodes to more than 4 bytes"})));
  EXPECT_THAT(unlz4(legacy, 3),
              IsErr(QuomError(QuomError::DecodeError{
                  "LZ4 legacy block is malformed or decodes to more than 3 bytes"})));
  EXPECT_THAT(unlz4(legacy, 5), ::quom::testing::IsOkAndHolds(testing::b("hello")));
}

TEST(Compression, RoundTripsAcrossBlockBoundaries) {
  for (size_t size : {1, 4095, 65536, 65537, 262144, 262145, (5 << 20) + 3}) {
    SCOPED_TRACE(size);
    Bytes data = size < 300000 ? random_bytes(size, 3) : compressible(size);
    EXPECT_THAT(unlz4(lz4(data)), ::quom::testing::IsOkAndHolds(data));
  }
  EXPECT_EQ(debug_text(CompressionType::kNone), "None");
  EXPECT_EQ(debug_text(CompressionType::kLz4), "LZ4");
}

}  // namespace compression_test_local
}  // namespace
}  // namespace quom::kv
