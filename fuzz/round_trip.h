// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "fuzz/fuzz_target.h"
#include "quom-common/compact.h"

namespace quom::fuzz {

// The first byte picks one of `n` readers of a target, the rest is that reader's input; an empty
// input picks reader 0 with no bytes.
inline std::pair<size_t, BytesView> pick(BytesView input, size_t n) {
  if (input.empty()) return {0, input};
  return {input[0] % n, input.subspan(1)};
}

// `selector` then `body`: a seed for the reader `pick` gives back.
inline Bytes with_selector(uint8_t selector, BytesView body) {
  Bytes out{selector};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Decodes a T from the start of `input`; when that succeeds, its encoding must decode again to
// data that encodes to the same bytes (comparing bytes keeps NaN and other odd values comparable).
template <class T>
void compact_round_trip(BytesView input, std::string_view what) {
  auto decoded = from_compact_bytes<T>(input);
  if (!decoded.ok()) return;
  const Bytes once = to_compact_bytes(*decoded);
  auto again = from_compact_bytes<T>(once);
  require(again.ok(), what);
  require(to_compact_bytes(*again) == once, what);
}

}  // namespace quom::fuzz
