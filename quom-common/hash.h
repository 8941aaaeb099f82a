// Hash combination for the engine's records: equal values hash equally within one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quom {

// Mixes `h` into `seed` (64-bit golden-ratio combine with a final avalanche on the input).
inline size_t hash_combine(size_t seed, size_t h) {
  uint64_t x = h + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<size_t>(seed ^ (x + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

template <class... Ts>
size_t hash_values(const Ts&... values) {
  size_t seed = 0;
  ((seed = hash_combine(seed, std::hash<Ts>{}(values))), ...);
  return seed;
}

}  // namespace quom
