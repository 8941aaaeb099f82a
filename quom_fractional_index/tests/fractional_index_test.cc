#include "quom_fractional_index/fractional_index.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace fractional_index_test_local {

using Key = std::optional<FractionalIndex>;

Key key(std::string_view hex) {
  if (hex == "none") return std::nullopt;
  return FractionalIndex::from_bytes(hex_bytes(hex));
}

std::string hex_of(const Key& k) {
  return k ? to_hex(k->bytes()) : "none";
}

bool ends_in_terminator(const FractionalIndex& k) {
  return k.size() > 0 && k.bytes().back() == FractionalIndex::kTerminator;
}

ChaCha12Rng test_rng() {
  ChaCha12Rng::Seed seed{};
  seed[0] = 42;
  return ChaCha12Rng(seed);
}

TEST(FractionalIndex, NewBetweenBounds) {
  struct Case {
    std::string_view name, lower, upper, expected;
  };
  const Case kCases[] = {
      {"no bounds", "none", "none", "80"},
      {"upper only", "none", "80", "7f80"},
      {"lower only", "80", "none", "8180"},
      {"wide gap halves", "1080", "2080", "1880"},
      {"adjacent bytes extend the lower", "1080", "1180", "108180"},
      {"upper longer", "80", "8180", "817f80"},
      {"lower longer", "7f80", "80", "7f8180"},
      {"upper with leading zero", "none", "0080", "007f80"},
      {"lower with leading ff", "ff80", "none", "ff8180"},
      {"upper above terminator drops it", "none", "9080", "80"},
      {"lower below terminator drops it", "3080", "none", "80"},
      {"equal bounds", "1080", "1080", "none"},
      {"lower above upper", "2080", "1080", "none"},
      {"lower longer and above", "8180", "80", "none"},
      // Keys from outside that break the terminator rule.
      {"empty upper", "none", "", "none"},
      {"empty lower", "", "none", "none"},
      {"empty lower with upper", "", "80", "none"},
      {"only zero bytes as upper", "none", "0000", "none"},
      {"only ff bytes as lower", "ffff", "none", "none"},
      {"only ff tail after the common prefix", "10ffff", "1180", "none"},
      {"inverted without terminators", "1090", "10", "none"},
      {"inverted, upper a prefix", "1005", "10", "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Key got = FractionalIndex::new_index(key(c.lower), key(c.upper));
    EXPECT_EQ(hex_of(got), c.expected);
  }
}

TEST(FractionalIndex, NoBoundsGivesTheSharedDefault) {
  Key got = FractionalIndex::new_index(std::nullopt, std::nullopt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes().data(), default_fractional_index().bytes().data());
  EXPECT_EQ(FractionalIndex(), default_fractional_index());
  EXPECT_EQ(default_fractional_index().debug_string(), "FractionalIndex([128])");
  EXPECT_EQ(key("7f8001")->debug_string(), "FractionalIndex([127, 128, 1])");
}

TEST(FractionalIndex, OrderIsUnsignedBytesWithPrefixFirst) {
  const char* kAscending[] = {"", "00", "0080", "7f", "7fff", "80", "8000", "81", "ff"};
  for (size_t i = 0; i + 1 < std::size(kAscending); ++i) {
    SCOPED_TRACE(kAscending[i]);
    EXPECT_LT(*key(kAscending[i]), *key(kAscending[i + 1]));
    EXPECT_NE(*key(kAscending[i]), *key(kAscending[i + 1]));
  }
  EXPECT_EQ(*key("8180"), *key("8180"));
}

TEST(FractionalIndex, NewBetweenRawBytes) {
  EXPECT_EQ(new_between(hex_bytes("1080"), hex_bytes("1180")), hex_bytes("1081"));
  EXPECT_EQ(new_between(hex_bytes("1080"), hex_bytes("1080")), std::nullopt);
}

TEST(FractionalIndex, GenerateNEvenly) {
  struct Case {
    std::string_view name, lower, upper;
    size_t n;
    std::vector<std::string_view> expected;  // {"none"} for no answer
  };
  const Case kCases[] = {
      {"three without bounds", "none", "none", 3, {"7f80", "80", "8180"}},
      {"one is the middle", "1080", "2080", 1, {"1880"}},
      {"two put the rest above the middle", "none", "none", 2, {"7f80", "80"}},
      {"zero is empty", "none", "none", 0, {}},
      {"zero is empty even for inverted bounds", "2080", "1080", 0, {}},
      {"inverted bounds", "2080", "1080", 2, {"none"}},
      {"equal bounds", "1080", "1080", 1, {"none"}},
      {"bound without room", "ffff", "none", 2, {"none"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = FractionalIndex::generate_n_evenly(key(c.lower), key(c.upper), c.n);
    std::vector<std::string> hex;
    if (!got) hex.push_back("none");
    for (const FractionalIndex& k : got.value_or(std::vector<FractionalIndex>{})) {
      hex.push_back(to_hex(k.bytes()));
    }
    EXPECT_EQ(hex, std::vector<std::string>(c.expected.begin(), c.expected.end()));
  }
}

TEST(FractionalIndex, GenerateManyStaysAscendingAndShort) {
  const Key lower = key("1080"), upper = key("1180");
  auto got = FractionalIndex::generate_n_evenly(lower, upper, 1000);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1000u);
  EXPECT_LT(*lower, got->front());
  EXPECT_LT(got->back(), *upper);
  size_t longest = 0;
  for (size_t i = 0; i < got->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ends_in_terminator((*got)[i]));
    if (i > 0) {
      EXPECT_LT((*got)[i - 1], (*got)[i]);
    }
    longest = std::max(longest, (*got)[i].size());
  }
  // Bisection spends about one bit of depth per halving, never one byte per key.
  EXPECT_LE(longest, 12u);
}

TEST(FractionalIndex, JitterAppendsLowBytesOfNextWords) {
  ChaCha12Rng words = test_rng();
  const uint8_t r1 = static_cast<uint8_t>(words.next_u32());
  const uint8_t r2 = static_cast<uint8_t>(words.next_u32());

  ChaCha12Rng rng = test_rng();
  Key got = FractionalIndex::new_jitter(std::nullopt, std::nullopt, rng, 2);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(to_hex(got->bytes()), to_hex(Bytes{0x80, r1, r2}));

  ChaCha12Rng unused = test_rng();
  EXPECT_EQ(hex_of(FractionalIndex::new_jitter(std::nullopt, std::nullopt, unused, 0)), "80");
  EXPECT_EQ(unused.next_u32(), test_rng().next_u32());  // k = 0 draws nothing

  ChaCha12Rng rng2 = test_rng();
  EXPECT_EQ(to_hex(FractionalIndex::jitter(hex_bytes("10"), rng2, 1).bytes()),
            to_hex(Bytes{0x10, 0x80, r1}));
  EXPECT_EQ(FractionalIndex::new_jitter(key("2080"), key("1080"), rng2, 2), std::nullopt);
}

TEST(FractionalIndex, GenerateJitterDrawsMiddleFirstThenHalves) {
  ChaCha12Rng words = test_rng();
  uint8_t b[3];
  for (uint8_t& x : b) x = static_cast<uint8_t>(words.next_u32());

  ChaCha12Rng rng = test_rng();
  auto got = generate_n_evenly_jitter(std::nullopt, std::nullopt, 3, rng, 1);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  // The middle [80 b0] draws first, then the lower half, then the upper half.
  EXPECT_EQ(to_hex((*got)[0].bytes()), to_hex(Bytes{0x7f, 0x80, b[1]}));
  EXPECT_EQ(to_hex((*got)[1].bytes()), to_hex(Bytes{0x80, b[0]}));
  EXPECT_EQ(to_hex((*got)[2].bytes()), to_hex(Bytes{0x81, 0x80, b[2]}));

  EXPECT_EQ(generate_n_evenly_jitter(key("2080"), key("1080"), 2, rng, 1), std::nullopt);
}

// Grows a sorted list of keys by inserting at random places with the operations under test, and
// checks that every new key falls strictly between its neighbours.
void check_random_inserts(uint8_t jitter_count) {
  std::mt19937 gen(1234 + jitter_count);
  ChaCha12Rng rng = test_rng();
  std::vector<FractionalIndex> keys;
  for (int step = 0; step < 3000; ++step) {
    size_t at = std::uniform_int_distribution<size_t>(0, keys.size())(gen);
    Key lower = at > 0 ? Key(keys[at - 1]) : std::nullopt;
    Key upper = at < keys.size() ? Key(keys[at]) : std::nullopt;
    size_t n = std::uniform_int_distribution<size_t>(1, 3)(gen);
    SCOPED_TRACE(::testing::Message()
                 << "step " << step << " between " << hex_of(lower) << " and " << hex_of(upper));
    std::optional<std::vector<FractionalIndex>> made;
    if (jitter_count > 0) {
      made = generate_n_evenly_jitter(lower, upper, n, rng, jitter_count);
    } else if (n == 1) {
      Key one = FractionalIndex::new_index(lower, upper);
      if (one) made = std::vector<FractionalIndex>{*one};
    } else {
      made = FractionalIndex::generate_n_evenly(lower, upper, n);
    }
    // Without jitter every key ends in the terminator, so there is always room. A jittered key
    // whose random tail is all 0xFF leaves none above it; such a step is skipped.
    if (jitter_count > 0 && !made) continue;
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->size(), n);
    for (size_t i = 0; i < n; ++i) {
      const FractionalIndex& k = (*made)[i];
      if (jitter_count == 0) {
        EXPECT_TRUE(ends_in_terminator(k)) << k;
      }
      EXPECT_TRUE(!lower || *lower < k) << k;
      EXPECT_TRUE(!upper || k < *upper) << k;
      EXPECT_TRUE(i == 0 || (*made)[i - 1] < k) << k;
    }
    keys.insert(keys.begin() + static_cast<ptrdiff_t>(at), made->begin(), made->end());
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(FractionalIndex, RandomInsertsStayStrictlyBetweenNeighbours) {
  check_random_inserts(0);
}

TEST(FractionalIndex, RandomJitteredInsertsStayStrictlyBetweenNeighbours) {
  check_random_inserts(1);
  check_random_inserts(3);
}

TEST(FractionalIndex, RandomPairsOfMadeKeys) {
  // Keys made only by this module's operations, then new_index between random ordered pairs.
  std::mt19937 gen(99);
  std::vector<FractionalIndex> pool =
      *FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, 64);
  for (int i = 0; i < 400; ++i) {
    const FractionalIndex& a = pool[gen() % pool.size()];
    Key next = (gen() % 2 == 0) ? FractionalIndex::new_index(a, std::nullopt)
                                : FractionalIndex::new_index(std::nullopt, a);
    ASSERT_TRUE(next.has_value());
    pool.push_back(*next);
  }
  for (int i = 0; i < 5000; ++i) {
    FractionalIndex a = pool[gen() % pool.size()], b = pool[gen() % pool.size()];
    if (a == b) continue;
    if (b < a) std::swap(a, b);
    Key mid = FractionalIndex::new_index(a, b);
    ASSERT_TRUE(mid.has_value()) << a << " " << b;
    EXPECT_LT(a, *mid);
    EXPECT_LT(*mid, b);
    EXPECT_TRUE(ends_in_terminator(*mid)) << *mid;
    if (i % 8 == 0) pool.push_back(*mid);
  }
}

}  // namespace fractional_index_test_local
}  // namespace
}  // namespace quom
