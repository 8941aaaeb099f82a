#include "quom-common/id.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/testing/result_matchers.h"
#include "quom-common/error.h"

namespace quom {
namespace {
namespace id_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

TEST(ID, TextForm) {
  EXPECT_EQ(to_string(ID{12, 3}), "3@12");
  EXPECT_EQ(to_string(ID{0, -1}), "-1@0");
  EXPECT_EQ(debug_string(ID{12, 3}), "3@12");
  EXPECT_EQ(to_string(ID{kPeerIdMax, INT32_MIN}), "-2147483648@18446744073709551615");
}

TEST(ID, TryFromParsesValidTexts) {
  struct Case {
    std::string_view text;
    ID id;
  };
  const Case kCases[] = {
      {"3@12", {12, 3}},
      {"+3@+12", {12, 3}},
      {"-1@0", {0, -1}},
      {"2147483647@18446744073709551615", {kPeerIdMax, INT32_MAX}},
      {"-2147483648@0", {0, INT32_MIN}},
      {"007@01", {1, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ID::try_from(c.text), IsOkAndHolds(c.id));
  }
}

TEST(ID, TryFromRefusesMalformedTexts) {
  const std::string_view kCases[] = {
      "3@12@4",
      "312",
      "@12",
      "3@",
      "3@-12",
      "3@x",
      "x@3",
      "2147483648@1",
      "-2147483649@1",
      "1@18446744073709551616",
      "",
      "@",
      "+@1",
      "1@+",
      "--1@1",
      " 1@1",
      "1@1 ",
      "1 @1",
      "+-1@1",
      "1.0@1",
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(ID::try_from(text), IsErr(QuomError(QuomError::DecodeError{"Invalid ID format"})));
  }
  EXPECT_EQ(to_string(ID::try_from("3@").error()), "Decode error: (Invalid ID format)");
}

TEST(ID, TextFormRoundTrips) {
  const ID kIds[] = {{0, 0}, {12, 3}, {0, -1}, {kPeerIdMax, INT32_MAX}, {7, INT32_MIN}};
  for (const ID& id : kIds) {
    SCOPED_TRACE(to_string(id));
    EXPECT_THAT(ID::try_from(to_string(id)), IsOkAndHolds(id));
  }
}

TEST(ID, Orders) {
  EXPECT_LT((ID{1, 100}), (ID{2, 0}));
  EXPECT_LT((ID{1, -5}), (ID{1, 0}));
  EXPECT_LT((ID{1, 0}), (ID{kPeerIdMax, 0}));  // peers compare unsigned
  EXPECT_LT((IdLp{9, 1}), (IdLp{1, 2}));
  EXPECT_LT((IdLp{1, 2}), (IdLp{9, 2}));
  EXPECT_LT((CompactIdLp{9, 1}), (CompactIdLp{1, 2}));
}

TEST(ID, DebugForms) {
  EXPECT_EQ(debug_string(IdLp{12, 17}), "L17@12");
  EXPECT_EQ(debug_string(CounterSpan{0, 5}), "0~5");
  EXPECT_EQ(debug_string(IdSpan{12, {0, 5}}), "IdSpan { peer: 12, counter: 0~5 }");
  EXPECT_EQ(debug_string(IdFull{12, 17, 3}), "IdFull { peer: 12, lamport: 17, counter: 3 }");
  EXPECT_EQ(debug_string(TreeID{12, 3}), "TreeID { peer: 12, counter: 3 }");
  EXPECT_EQ(debug_string(TreeID{12, -3}), "TreeID { peer: 12, counter: -3 }");
  EXPECT_EQ(debug_string(CompactId{12, 3}), "CompactId { peer: 12, counter: 3 }");
  EXPECT_EQ(debug_string(CompactIdLp{12, 17}), "CompactIdLp { peer: 12, lamport: 17 }");
}

TEST(ID, HashCoversAllFields) {
  std::unordered_set<IdFull> set{{1, 2, 3}, {1, 2, 4}, {1, 3, 3}, {2, 2, 3}};
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.count(IdFull{1, 2, 3}), 1u);
  EXPECT_EQ(std::hash<ID>{}(ID{5, 6}), std::hash<ID>{}(ID{5, 6}));
}

TEST(CompactId, LargestValueMarksAbsence) {
  EXPECT_FALSE(CompactId::try_new(1, INT32_MAX).has_value());
  EXPECT_FALSE(CompactIdLp::try_new(1, UINT32_MAX).has_value());
  EXPECT_EQ(CompactId::try_new(1, INT32_MAX - 1)->counter(), INT32_MAX - 1);
  OptCompactId none;
  EXPECT_FALSE(none.has_value());
  OptCompactId some = CompactId{4, -1};
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some.value().to_id(), (ID{4, -1}));
  OptCompactIdLp lp = CompactIdLp{4, 0};
  EXPECT_EQ(lp.get(), CompactIdLp(4, 0));
}

TEST(CounterSpan, Length) {
  EXPECT_EQ((CounterSpan{0, 5}).len(), 5u);
  EXPECT_EQ((CounterSpan{5, 5}).len(), 0u);
  EXPECT_EQ((CounterSpan{INT32_MIN, INT32_MAX}).len(), 0xFFFFFFFFu);
  EXPECT_EQ((IdSpan{1, {-2, 3}}).len(), 5u);
  EXPECT_TRUE((IdSpan{1, {-2, 3}}).contains(ID{1, -2}));
  EXPECT_FALSE((IdSpan{1, {-2, 3}}).contains(ID{1, 3}));
}

TEST(IdCompact, GoldenBytesAndRoundTrip) {
  EXPECT_EQ(to_hex(to_compact_bytes(ID{12, 3})), "0c06");
  EXPECT_EQ(to_hex(to_compact_bytes(ID{300, -1})), "ac0201");
  EXPECT_EQ(to_hex(to_compact_bytes(IdLp{1, 128})), "018001");
  EXPECT_EQ(to_hex(to_compact_bytes(IdFull{1, 2, -2})), "010203");
  EXPECT_EQ(to_hex(to_compact_bytes(IdSpan{1, {0, 5}})), "01000a");
  EXPECT_THAT(from_compact_bytes<ID>(hex_bytes("ffffffffffffffffff01 feffffff0f")),
              IsOkAndHolds(ID{kPeerIdMax, INT32_MAX}));
  EXPECT_THAT(from_compact_bytes<TreeID>(hex_bytes("0c06")), IsOkAndHolds(TreeID{12, 3}));
  EXPECT_THAT(from_compact_bytes<CompactIdLp>(hex_bytes("0c11")),
              IsOkAndHolds(CompactIdLp{12, 17}));
}

TEST(IdCompact, RefusesBadBytes) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    DecodeFailure failure;
  };
  const Case kCases[] = {
      {"empty", "", DecodeFailure::kUnexpectedEnd},
      {"no counter", "0c", DecodeFailure::kUnexpectedEnd},
      {"counter too long", "0c ffffffff10", DecodeFailure::kBadVarint},
      {"compact id excluded counter", "0c feffffff0f", DecodeFailure::kShape},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.failure == DecodeFailure::kShape) {
      EXPECT_THAT(from_compact_bytes<CompactId>(hex_bytes(c.hex)), IsErr(c.failure));
    } else {
      EXPECT_THAT(from_compact_bytes<ID>(hex_bytes(c.hex)), IsErr(c.failure));
    }
  }
}

TEST(Compact, PrefixReturnsRestAndWholeBufferIgnoresIt) {
  Bytes b = hex_bytes("0c06 ff ee");
  EXPECT_THAT(from_compact_bytes<ID>(b), IsOkAndHolds(ID{12, 3}));
  auto prefix = from_compact_prefix<ID>(b);
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(prefix->first, (ID{12, 3}));
  EXPECT_EQ(to_hex(prefix->second), "ffee");
}

TEST(Compact, SequencesOfIds) {
  std::vector<ID> ids{{1, 2}, {3, -1}};
  Bytes b = to_compact_bytes(ids);
  EXPECT_EQ(to_hex(b), "0201040301");
  EXPECT_THAT(from_compact_bytes<std::vector<ID>>(b), IsOkAndHolds(ids));
  // A forged count over three elements ends at the input, not at the count.
  EXPECT_THAT(from_compact_bytes<std::vector<uint8_t>>(hex_bytes("80d0acf30e 010203")),
              IsErr(DecodeFailure::kUnexpectedEnd));
  EXPECT_THAT(from_compact_bytes<std::optional<ID>>(hex_bytes("02")),
              IsErr(DecodeFailure::kBadOption));
  EXPECT_THAT(from_compact_bytes<std::optional<ID>>(hex_bytes("01 0c06")),
              IsOkAndHolds(std::optional<ID>(ID{12, 3})));
}

}  // namespace id_test_local
}  // namespace
}  // namespace quom
