#include "quom_fractional_index/chacha_rng.h"

#include <bit>

#include "base/panic.h"

namespace quom {
namespace {

void quarter_round(ChaChaState& x, size_t a, size_t b, size_t c, size_t d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
  QUOM_CHECK(rounds % 2 == 0);
  ChaChaState x = input;
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (size_t i = 0; i < x.size(); ++i) x[i] += input[i];
  return x;
}

ChaCha12Rng::ChaCha12Rng(const Seed& seed, uint64_t stream) {
  // "expand 32-byte k" as four little-endian words.
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (size_t i = 0; i < 8; ++i) {
    input_[4 + i] = uint32_t{seed[4 * i]} | uint32_t{seed[4 * i + 1]} << 8 |
                    uint32_t{seed[4 * i + 2]} << 16 | uint32_t{seed[4 * i + 3]} << 24;
  }
  input_[12] = 0;
  input_[13] = 0;
  input_[14] = static_cast<uint32_t>(stream);
  input_[15] = static_cast<uint32_t>(stream >> 32);
}

uint32_t ChaCha12Rng::next_u32() {
  if (next_ == block_.size()) refill();
  return block_[next_++];
}

void ChaCha12Rng::refill() {
  block_ = chacha_block(input_, kRounds);
  next_ = 0;
  // The 64-bit block counter spans words 12 (low) and 13 (high).
  if (++input_[12] == 0) ++input_[13];
}

}  // namespace quom
