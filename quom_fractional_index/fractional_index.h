// FractionalIndex: a position key whose byte order is the order of siblings, so that a new sibling
// always fits between two others without renumbering anyone.
//
//   auto first = FractionalIndex::new_index(std::nullopt, std::nullopt);  // [80]
//   auto next = FractionalIndex::new_index(first, std::nullopt);          // [81 80]
//   auto mid = FractionalIndex::new_index(first, next);                   // [80 81 80]
//
// Keys compare byte by byte as unsigned numbers; a proper prefix sorts first. Every key made here
// ends in the terminator byte 0x80, except jittered keys, which carry random bytes after it. Keys
// from outside (`from_bytes`) are not checked; where such a key leaves no room (an empty key, an
// upper bound of only 0x00 bytes, a lower bound of only 0xFF bytes) the operations answer none.
//
// Cost: a new key takes O(length of the bounds); a key is an immutable shared byte string, so
// copies are O(1).
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "quom_fractional_index/chacha_rng.h"

namespace quom {

class FractionalIndex {
 public:
  static constexpr uint8_t kTerminator = 0x80;

  // The default key [0x80], shared by every default-constructed key.
  FractionalIndex();

  // The key with exactly these bytes, unchecked.
  static FractionalIndex from_bytes(Bytes bytes);

  // A key strictly between the bounds (a missing bound is open); [0x80] without bounds. None when
  // lower is not below upper, or when a bound leaves no room (see above).
  static std::optional<FractionalIndex> new_index(const std::optional<FractionalIndex>& lower,
                                                  const std::optional<FractionalIndex>& upper);

  // n ascending keys strictly between the bounds, spread by bisection. An empty list for n = 0;
  // none when lower is not below upper or a bound leaves no room.
  static std::optional<std::vector<FractionalIndex>> generate_n_evenly(
      const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
      size_t n);

  // Like new_index, with `jitter_count` random bytes from `rng` after the terminator. With jitter 0
  // and no bounds the key is [0x80].
  static std::optional<FractionalIndex> new_jitter(const std::optional<FractionalIndex>& lower,
                                                   const std::optional<FractionalIndex>& upper,
                                                   ChaCha12Rng& rng, uint8_t jitter_count);

  // `bytes`, the terminator, then `jitter_count` bytes: the low 8 bits of rng's next words, one
  // each.
  static FractionalIndex jitter(Bytes bytes, ChaCha12Rng& rng, uint8_t jitter_count);

  BytesView bytes() const { return *bytes_; }
  size_t size() const { return bytes_->size(); }

  // "FractionalIndex([128, 1])".
  std::string debug_string() const;

  friend bool operator==(const FractionalIndex& a, const FractionalIndex& b);
  friend std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b);
  friend std::ostream& operator<<(std::ostream& os, const FractionalIndex& index);

 private:
  explicit FractionalIndex(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}

  std::shared_ptr<const Bytes> bytes_;  // never null
};

// The process-wide default key [0x80], created on first use.
const FractionalIndex& default_fractional_index();

// Bytes b, without terminator, such that b + [0x80] lies strictly between lower and upper; none
// when lower is not below upper or there is no room.
std::optional<Bytes> new_between(BytesView lower, BytesView upper);

// generate_n_evenly with new_jitter in place of new_index. Each level draws its middle key's random
// bytes before those of its lower half, then its upper half; the list is ascending. None when lower
// is not below upper or a bound leaves no room.
std::optional<std::vector<FractionalIndex>> generate_n_evenly_jitter(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
    size_t n, ChaCha12Rng& rng, uint8_t jitter_count);

}  // namespace quom
