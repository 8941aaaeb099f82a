#include "quom_fractional_index/fractional_index.h"

#include <algorithm>
#include <ostream>

namespace quom {
namespace {

constexpr uint8_t kTerminator = FractionalIndex::kTerminator;

std::strong_ordering compare_bytes(BytesView a, BytesView b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Appends bytes that, followed by the terminator, sort below s. False when s has no byte other
// than 0x00, which leaves nothing below it.
bool append_before(BytesView s, Bytes& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = s[i];
    if (c == 0x00) continue;
    out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(i));
    if (c <= kTerminator) out.push_back(static_cast<uint8_t>(c - 1));
    return true;
  }
  return false;
}

// Appends bytes that, followed by the terminator, sort above s. False when s has no byte other
// than 0xFF.
bool append_after(BytesView s, Bytes& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = s[i];
    if (c == 0xFF) continue;
    out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(i));
    if (c >= kTerminator) out.push_back(static_cast<uint8_t>(c + 1));
    return true;
  }
  return false;
}

// The bytes of a new key before its terminator (and jitter); a missing bound is open.
std::optional<Bytes> base_bytes(const FractionalIndex* lower, const FractionalIndex* upper) {
  if (lower != nullptr && upper != nullptr) return new_between(lower->bytes(), upper->bytes());
  const FractionalIndex* only = upper != nullptr ? upper : lower;
  Bytes out;
  out.reserve((only != nullptr ? only->size() : 0) + 1);  // never longer than the bound, plus 0x80
  if (upper != nullptr && !append_before(upper->bytes(), out)) return std::nullopt;
  if (lower != nullptr && !append_after(lower->bytes(), out)) return std::nullopt;
  return out;
}

std::optional<FractionalIndex> make_key(const FractionalIndex* lower,
                                        const FractionalIndex* upper) {
  if (lower == nullptr && upper == nullptr) return default_fractional_index();
  std::optional<Bytes> bytes = base_bytes(lower, upper);
  if (!bytes) return std::nullopt;
  bytes->push_back(kTerminator);
  return FractionalIndex::from_bytes(std::move(*bytes));
}

std::optional<FractionalIndex> make_jitter_key(const FractionalIndex* lower,
                                               const FractionalIndex* upper, ChaCha12Rng& rng,
                                               uint8_t jitter_count) {
  std::optional<Bytes> bytes = base_bytes(lower, upper);
  if (!bytes) return std::nullopt;
  return FractionalIndex::jitter(std::move(*bytes), rng, jitter_count);
}

const FractionalIndex* bound(const std::optional<FractionalIndex>& key) {
  return key ? &*key : nullptr;
}

// Fills `out` in ascending order with m keys between a and b: the middle key, then m / 2 keys
// below it and the rest above. make_mid is called in pre-order (middle, lower half, upper half),
// which fixes the order in which a jittering make_mid draws random bytes. False when a middle key
// cannot be made: only bounds that break the terminator rule can cause that (keys from outside,
// or a jittered key whose random tail is all 0xFF).
template <class MakeMid>
bool bisect(const FractionalIndex* a, const FractionalIndex* b, size_t m, MakeMid& make_mid,
            std::vector<FractionalIndex>& out) {
  if (m == 0) return true;
  std::optional<FractionalIndex> mid = make_mid(a, b);
  if (!mid) return false;
  size_t low = m / 2;
  if (!bisect(a, &*mid, low, make_mid, out)) return false;
  out.push_back(*mid);
  return bisect(&*mid, b, m - low - 1, make_mid, out);
}

template <class MakeMid>
std::optional<std::vector<FractionalIndex>> generate(const std::optional<FractionalIndex>& lower,
                                                     const std::optional<FractionalIndex>& upper,
                                                     size_t n, MakeMid make_mid) {
  std::vector<FractionalIndex> out;
  if (n == 0) return out;
  if (lower && upper && !(*lower < *upper)) return std::nullopt;
  out.reserve(n);
  if (!bisect(bound(lower), bound(upper), n, make_mid, out)) return std::nullopt;
  return out;
}

}  // namespace

const FractionalIndex& default_fractional_index() {
  static const FractionalIndex kDefault = FractionalIndex::from_bytes(Bytes{kTerminator});
  return kDefault;
}

FractionalIndex::FractionalIndex() : FractionalIndex(default_fractional_index()) {}

FractionalIndex FractionalIndex::from_bytes(Bytes bytes) {
  return FractionalIndex(std::make_shared<const Bytes>(std::move(bytes)));
}

std::optional<FractionalIndex> FractionalIndex::new_index(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper) {
  return make_key(bound(lower), bound(upper));
}

std::optional<std::vector<FractionalIndex>> FractionalIndex::generate_n_evenly(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
    size_t n) {
  return generate(lower, upper, n, make_key);
}

std::optional<FractionalIndex> FractionalIndex::new_jitter(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
    ChaCha12Rng& rng, uint8_t jitter_count) {
  return make_jitter_key(bound(lower), bound(upper), rng, jitter_count);
}

FractionalIndex FractionalIndex::jitter(Bytes bytes, ChaCha12Rng& rng, uint8_t jitter_count) {
  bytes.reserve(bytes.size() + 1 + jitter_count);
  bytes.push_back(kTerminator);
  for (uint8_t i = 0; i < jitter_count; ++i) bytes.push_back(static_cast<uint8_t>(rng.next_u32()));
  return from_bytes(std::move(bytes));
}

std::string FractionalIndex::debug_string() const {
  std::string out = "FractionalIndex([";
  for (size_t i = 0; i < bytes_->size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string((*bytes_)[i]);
  }
  out += "])";
  return out;
}

bool operator==(const FractionalIndex& a, const FractionalIndex& b) {
  return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
}

std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) {
  return compare_bytes(a.bytes(), b.bytes());
}

std::ostream& operator<<(std::ostream& os, const FractionalIndex& index) {
  return os << index.debug_string();
}

std::optional<Bytes> new_between(BytesView lower, BytesView upper) {
  // The steps below assume keys that end in the terminator; this check keeps keys from outside
  // that do not from giving a key outside the bounds.
  if (compare_bytes(lower, upper) != std::strong_ordering::less) return std::nullopt;
  size_t n = std::min(lower.size(), upper.size());
  if (n == 0) return std::nullopt;
  Bytes out;
  out.reserve(std::max(lower.size(), upper.size()) + 1);  // with room for the terminator
  auto lower_prefix = [&](size_t len) {
    out.assign(lower.begin(), lower.begin() + static_cast<ptrdiff_t>(len));
  };
  // The first difference ascends, since lower < upper.
  for (size_t i = 0; i + 1 < n; ++i) {
    int d = int{upper[i]} - int{lower[i]};
    if (d == 0) continue;
    if (d >= 2) {
      lower_prefix(i);
      out.push_back(static_cast<uint8_t>(lower[i] + d / 2));
      return out;
    }
    lower_prefix(i + 1);
    if (!append_after(lower.subspan(i + 1), out)) return std::nullopt;
    return out;
  }
  if (lower.size() == upper.size()) return std::nullopt;
  if (lower.size() > upper.size()) {
    if (lower[n - 1] >= kTerminator) return std::nullopt;
    lower_prefix(n);
    if (!append_after(lower.subspan(n), out)) return std::nullopt;
    return out;
  }
  if (upper[n - 1] < kTerminator) return std::nullopt;
  out.assign(upper.begin(), upper.begin() + static_cast<ptrdiff_t>(n));
  if (!append_before(upper.subspan(n), out)) return std::nullopt;
  return out;
}

std::optional<std::vector<FractionalIndex>> generate_n_evenly_jitter(
    const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
    size_t n, ChaCha12Rng& rng, uint8_t jitter_count) {
  auto make_mid = [&rng, jitter_count](const FractionalIndex* a, const FractionalIndex* b) {
    return make_jitter_key(a, b, rng, jitter_count);
  };
  return generate(lower, upper, n, make_mid);
}

}  // namespace quom
