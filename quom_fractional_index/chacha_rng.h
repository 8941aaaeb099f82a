// ChaCha12Rng: the seeded pseudo-random generator behind fractional-index jitter.
//
//   ChaCha12Rng rng(ChaCha12Rng::Seed{});   // a fixed seed gives a fixed stream
//   uint32_t w = rng.next_u32();
//
// It runs the ChaCha block function with 12 rounds over the state
//   words 0-3    "expand 32-byte k"
//   words 4-11   the 256-bit key: the seed's 32 bytes as little-endian words
//   words 12-13  the 64-bit block counter (low word first), from 0
//   words 14-15  the 64-bit stream number (low word first)
// and hands out the 16 output words of each block in order, then moves to the next block. The
// stream is a pure function of seed and stream number, so positions drawn with it are
// reproducible. Not for secrets: the seed is the caller's and usually fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quom {

using ChaChaState = std::array<uint32_t, 16>;

// The ChaCha block function: `rounds` rounds (alternating column and diagonal rounds) over
// `input`, then the input added word by word.
// REQUIRES: rounds is even.
ChaChaState chacha_block(const ChaChaState& input, int rounds);

class ChaCha12Rng {
 public:
  using Seed = std::array<uint8_t, 32>;
  static constexpr int kRounds = 12;

  explicit ChaCha12Rng(const Seed& seed, uint64_t stream = 0);

  // The next 32-bit word of the keystream.
  uint32_t next_u32();

 private:
  void refill();

  ChaChaState input_{};  // the state of the next block to compute
  ChaChaState block_{};  // output words of the current block
  size_t next_ = 16;     // index of the next unused word in block_
};

}  // namespace quom
