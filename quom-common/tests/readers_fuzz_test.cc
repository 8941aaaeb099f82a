// Truncated and mutated inputs to every reader of this module: each must either decode or fail,
// never read past its input (the asan preset checks) nor stop the process.
#include <gtest/gtest.h>

#include <random>

#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/mergeable.h"
#include "quom-common/value.h"

namespace quom {
namespace {
namespace readers_fuzz_test_local {

class Fuzz {
 public:
  explicit Fuzz(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return rng_() % n; }
  std::string text(size_t max_len) {
    static constexpr std::string_view kAlphabet =
        "ab:@$>\\/s0-+()cid:root-MapText9\xF0\x9F\xA4\x9D";
    std::string s(below(max_len + 1), ' ');
    for (char& c : s) c = kAlphabet[below(kAlphabet.size())];
    return s;
  }
  ContainerID container_id() {
    ContainerType t = ContainerType::from_byte_code(static_cast<uint8_t>(below(8)));
    if (below(2) == 0) return ContainerID::new_root(text(12), t);
    return ContainerID::Normal{rng_(), static_cast<Counter>(rng_()), t};
  }
  QuomValue value(int depth) {
    switch (below(depth > 0 ? 9 : 7)) {
      case 0:
        return QuomValue();
      case 1:
        return below(2) == 0;
      case 2:
        return static_cast<double>(static_cast<int64_t>(rng_())) / 7;
      case 3:
        return static_cast<int64_t>(rng_());
      case 4:
        return text(10);
      case 5:
        return Bytes(below(6), static_cast<uint8_t>(rng_()));
      case 6:
        return container_id();
      case 7: {
        QuomList items;
        for (uint64_t i = below(4); i > 0; --i) items.push_back(value(depth - 1));
        return items;
      }
      default: {
        QuomMap entries;
        for (uint64_t i = below(4); i > 0; --i) entries[text(4)] = value(depth - 1);
        return entries;
      }
    }
  }
  // `bytes` cut short, or with a few bytes changed, or both.
  Bytes damage(Bytes bytes) {
    if (!bytes.empty() && below(2) == 0) bytes.resize(below(bytes.size()));
    for (uint64_t i = below(3); i > 0 && !bytes.empty(); --i) {
      bytes[below(bytes.size())] = static_cast<uint8_t>(rng_());
    }
    return bytes;
  }

 private:
  std::mt19937_64 rng_;
};

// Decodes what a reader accepted again after re-encoding: a decoded datum must re-encode to bytes
// that decode to the same datum.
template <class T>
void check_compact(BytesView input) {
  auto decoded = from_compact_bytes<T>(input);
  if (!decoded.ok()) return;
  auto again = from_compact_bytes<T>(to_compact_bytes(*decoded));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *decoded);
}

TEST(ReadersFuzz, DamagedCompactForms) {
  Fuzz fuzz(20240611);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    QuomValue v = fuzz.value(3);
    check_compact<QuomValue>(fuzz.damage(to_compact_bytes(v)));
    ContainerID id = fuzz.container_id();
    check_compact<ContainerID>(fuzz.damage(to_compact_bytes(id)));
    check_compact<InternalString>(fuzz.damage(to_compact_bytes(InternalString(fuzz.text(20)))));
    check_compact<std::vector<IdSpan>>(
        fuzz.damage(to_compact_bytes(std::vector<IdSpan>{{fuzz.below(1000), {1, 5}}})));
    check_compact<std::optional<CompactIdLp>>(
        fuzz.damage(to_compact_bytes(std::optional<CompactIdLp>(CompactIdLp{3, 4}))));
  }
}

TEST(ReadersFuzz, DamagedContainerIdByteForms) {
  Fuzz fuzz(7);
  for (int round = 0; round < 5000; ++round) {
    ContainerID id = fuzz.container_id();
    Bytes damaged = fuzz.damage(id.to_bytes());
    auto decoded = ContainerID::try_from_bytes(damaged);
    if (decoded.ok()) {
      auto again = ContainerID::try_from_bytes(decoded->to_bytes());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *decoded);
    } else {
      EXPECT_EQ(decoded.error(), QuomError(QuomError::DecodeError{"Decode container id failed"}));
    }
  }
}

TEST(ReadersFuzz, RandomTexts) {
  Fuzz fuzz(99);
  for (int round = 0; round < 20000; ++round) {
    std::string s = fuzz.text(24);
    (void)ID::try_from(s);
    (void)ContainerType::try_from(s);
    if (auto id = ContainerID::try_from(s)) {
      EXPECT_EQ(ContainerID::try_from(to_string(*id)), id);
    }
    std::string name = std::string(kMergeablePrefix) + s;
    ContainerID root = ContainerID::new_root(name, ContainerType::Text);
    if (auto parsed = root.parse_mergeable()) {
      EXPECT_TRUE(root.is_mergeable());
      EXPECT_EQ(parsed->parent.container_type(), ContainerType::Map);
    }
    (void)decode_mergeable_segment(s);
    (void)find_last_mergeable_separator(s);
  }
}

}  // namespace readers_fuzz_test_local
}  // namespace
}  // namespace quom
