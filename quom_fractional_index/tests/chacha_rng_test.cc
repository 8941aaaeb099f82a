#include "quom_fractional_index/chacha_rng.h"

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace chacha_rng_test_local {

TEST(ChaChaBlock, TwentyRoundsGiveTheRfc8439BlockVector) {
  // RFC 8439 section 2.3.2: key 00..1f, block count 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
  const ChaChaState input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                             0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                             0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const ChaChaState expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(input, 20), expected);
}

TEST(ChaCha12Rng, ZeroKeyGivesTheKnownTwelveRoundKeystream) {
  // Keystream of ChaCha with 12 rounds, all-zero key, counter and stream: 9b f4 9a 6a 07 55 f9 53
  // 81 1f ce 12 5f 26 83 d5, read as little-endian words.
  ChaCha12Rng rng(ChaCha12Rng::Seed{});
  const uint32_t expected[] = {0x6a9af49b, 0x53f95507, 0x12ce1f81, 0xd583265f};
  for (uint32_t word : expected) EXPECT_EQ(rng.next_u32(), word);
}

TEST(ChaCha12Rng, WordsFollowTheStateLayoutAcrossBlocks) {
  ChaCha12Rng::Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
  const uint64_t stream = 0x0102030405060708;
  ChaCha12Rng rng(seed, stream);

  ChaChaState state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (size_t w = 0; w < 8; ++w) {
    state[4 + w] = uint32_t{seed[4 * w]} | uint32_t{seed[4 * w + 1]} << 8 |
                   uint32_t{seed[4 * w + 2]} << 16 | uint32_t{seed[4 * w + 3]} << 24;
  }
  state[14] = 0x05060708;  // stream, low word first
  state[15] = 0x01020304;
  for (uint32_t block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    state[12] = block;
    ChaChaState words = chacha_block(state, 12);
    for (uint32_t word : words) EXPECT_EQ(rng.next_u32(), word);
  }
}

TEST(ChaCha12Rng, SameSeedSameStreamDifferentStreamDiffers) {
  ChaCha12Rng::Seed seed{};
  seed[0] = 7;
  ChaCha12Rng a(seed), b(seed), c(seed, 1);
  bool differs = false;
  for (int i = 0; i < 40; ++i) {
    uint32_t wa = a.next_u32();
    EXPECT_EQ(wa, b.next_u32());
    differs |= wa != c.next_u32();
  }
  EXPECT_TRUE(differs);
}

}  // namespace chacha_rng_test_local
}  // namespace
}  // namespace quom
