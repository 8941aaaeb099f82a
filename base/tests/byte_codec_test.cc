#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "base/utf8.h"

namespace quom {
namespace {
namespace byte_codec_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

template <class F>
std::string written(F&& write) {
  ByteWriter w;
  write(w);
  return to_hex(w.bytes());
}

TEST(ByteWriter, VarintGoldenBytes) {
  struct Case {
    std::string_view name;
    std::function<void(ByteWriter&)> write;
    std::string_view hex;
  };
  const Case kCases[] = {
      {"u64 0", [](ByteWriter& w) { w.varint_u64(0); }, "00"},
      {"u64 127", [](ByteWriter& w) { w.varint_u64(127); }, "7f"},
      {"u64 128", [](ByteWriter& w) { w.varint_u64(128); }, "8001"},
      {"u64 300", [](ByteWriter& w) { w.varint_u64(300); }, "ac02"},
      {"u64 max", [](ByteWriter& w) { w.varint_u64(UINT64_MAX); }, "ffffffffffffffffff01"},
      {"i32 -1", [](ByteWriter& w) { w.varint_i32(-1); }, "01"},
      {"i32 1", [](ByteWriter& w) { w.varint_i32(1); }, "02"},
      {"i32 -2", [](ByteWriter& w) { w.varint_i32(-2); }, "03"},
      {"i32 min", [](ByteWriter& w) { w.varint_i32(INT32_MIN); }, "ffffffff0f"},
      {"i64 2", [](ByteWriter& w) { w.varint_i64(2); }, "04"},
      {"f64 -0.0", [](ByteWriter& w) { w.f64(-0.0); }, "0000000000000080"},
      {"empty text", [](ByteWriter& w) { w.str(""); }, "00"},
      {"text", [](ByteWriter& w) { w.str("abc"); }, "03616263"},
      {"bools", [](ByteWriter& w) { w.boolean(false), w.boolean(true); }, "0001"},
      {"u128 max", [](ByteWriter& w) { w.varint_u128(~u128{0}); },
       "ffffffffffffffffffffffffffffffffffff03"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.write), c.hex);
  }
}

TEST(ByteReader, VarintLimits) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    bool is_32;
    bool ok;
    uint64_t value;
  };
  const Case kCases[] = {
      {"overlong zero", "8000", false, true, 0},
      {"u64 max", "ffffffffffffffffff01", false, true, UINT64_MAX},
      {"tenth byte 02", "ffffffffffffffffff02", false, false, 0},
      {"tenth byte 81", "ffffffffffffffffff81", false, false, 0},
      {"u32 max", "ffffffff0f", true, true, UINT32_MAX},
      {"fifth byte 10", "ffffffff10", true, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex_bytes(c.hex);
    ByteReader r(in);
    ByteReader r64(in);
    DecodeResult<uint64_t> got = r64.varint_u64();
    if (c.is_32) {
      auto v32 = r.varint_u32();
      got = v32.ok() ? DecodeResult<uint64_t>(*v32) : err(v32.error());
    }
    if (c.ok) {
      EXPECT_THAT(got, IsOkAndHolds(c.value));
    } else {
      EXPECT_THAT(got, IsErr(DecodeFailure::kBadVarint));
    }
  }
}

TEST(ByteReader, RoundTripsSignedAndFloats) {
  ByteWriter w;
  const int64_t ints[] = {0, -1, 1, INT64_MIN, INT64_MAX, -64, 63, 64};
  for (int64_t v : ints) w.varint_i64(v);
  w.varint_i128(std::numeric_limits<i128>::min());
  w.f64(-0.0);
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f64_be(1.5);
  ByteReader r(w.bytes());
  for (int64_t v : ints) EXPECT_THAT(r.varint_i64(), IsOkAndHolds(v));
  EXPECT_TRUE(r.varint_i128().value() == std::numeric_limits<i128>::min());
  double neg_zero = r.f64().value();
  EXPECT_TRUE(neg_zero == 0.0 && std::signbit(neg_zero));
  EXPECT_TRUE(std::isnan(r.f64().value()));
  EXPECT_THAT(r.f64_be(), IsOkAndHolds(1.5));
  EXPECT_TRUE(r.at_end());
}

TEST(ByteReader, FailureKinds) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    std::function<DecodeResult<int>(ByteReader&)> read;
    DecodeFailure failure;
  };
  auto as_int = [](auto r) -> DecodeResult<int> {
    if (!r.ok()) return err(r.error());
    return 0;
  };
  const Case kCases[] = {
      {"bool 2", "02", [&](ByteReader& r) { return as_int(r.boolean()); }, DecodeFailure::kBadBool},
      {"option 2", "02", [&](ByteReader& r) { return as_int(r.option_tag()); },
       DecodeFailure::kBadOption},
      {"text past end", "0561", [&](ByteReader& r) { return as_int(r.str()); },
       DecodeFailure::kUnexpectedEnd},
      {"invalid utf-8", "02c328", [&](ByteReader& r) { return as_int(r.str()); },
       DecodeFailure::kBadText},
      {"empty varint", "", [&](ByteReader& r) { return as_int(r.varint_u64()); },
       DecodeFailure::kUnexpectedEnd},
      {"cut varint", "80", [&](ByteReader& r) { return as_int(r.varint_u32()); },
       DecodeFailure::kUnexpectedEnd},
      {"short f64", "00000000", [&](ByteReader& r) { return as_int(r.f64()); },
       DecodeFailure::kUnexpectedEnd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex_bytes(c.hex);
    ByteReader r(in);
    EXPECT_THAT(c.read(r), IsErr(c.failure));
  }
  EXPECT_EQ(decode_failure_text(DecodeFailure::kUnexpectedEnd),
            "Hit the end of buffer, expected more data");
  EXPECT_EQ(decode_failure_text(DecodeFailure::kBadBool), "Found a bool that wasn't 0 or 1");
  EXPECT_EQ(decode_failure_text(DecodeFailure::kBadOption),
            "Found an Option discriminant that wasn't 0 or 1");
  EXPECT_EQ(decode_failure_text(DecodeFailure::kBadText), "Tried to parse invalid utf-8");
}

TEST(ByteReader, ForgedCountReservesNothing) {
  ByteWriter w;
  w.varint_u64(4'000'000'000);
  for (int i = 0; i < 3; ++i) w.varint_u64(7);
  ByteReader r(w.bytes());
  EXPECT_EQ(r.reserve_hint(4'000'000'000, 8), 0u);
  auto seq = read_seq<uint64_t>(r, [](ByteReader& rr) { return rr.varint_u64(); });
  EXPECT_THAT(seq, IsErr(DecodeFailure::kUnexpectedEnd));
  // A believable count is still capped at 1 MiB worth of elements.
  Bytes big(3'000'000, 0);
  ByteReader r2(big);
  EXPECT_EQ(r2.reserve_hint(2'000'000, 16), 65'536u);
  EXPECT_EQ(r2.reserve_hint(2'000'000, 1), 1'048'576u);
}

TEST(ByteReader, PrefixReadLeavesRest) {
  Bytes in = hex_bytes("03616263ffee");
  ByteReader r(in);
  EXPECT_THAT(r.str(), IsOkAndHolds(std::string_view("abc")));
  EXPECT_EQ(to_hex(r.rest()), "ffee");
}

TEST(ByteReader, TextAndByteStringAreInterchangeable) {
  ByteWriter a, b;
  a.str("hi");
  b.len(2);
  b.u8('h');
  b.u8('i');
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(Utf8, Validation) {
  struct Case {
    std::string_view hex;
    bool valid;
  };
  const Case kCases[] = {{"", true},        {"61", true},        {"c3a9", true},
                         {"e282ac", true},  {"f09f9880", true},  {"c0af", false},
                         {"eda080", false}, {"f4908080", false}, {"80", false},
                         {"e282", false},   {"ff", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(is_valid_utf8(hex_bytes(c.hex)), c.valid);
  }
}

// Counting while checking: the eight-byte ASCII steps and the per-character path agree, and a
// bad byte after or inside an ASCII run is still refused.
TEST(Utf8, CountsWhileChecking) {
  struct Case {
    std::string_view text;
    std::optional<Utf8Counts> counts;
  };
  const Case kCases[] = {
      {"", Utf8Counts{0, 0}},
      {"a", Utf8Counts{1, 1}},
      {"\x7f", Utf8Counts{1, 1}},
      {"\x80", std::nullopt},
      {"\xc3", std::nullopt},
      {"\xc3\xa9", Utf8Counts{1, 1}},
      {"\xf0\x9f\x98\x80", Utf8Counts{1, 2}},
      {"abcdefg\xff", std::nullopt},
      {"abcdefgh", Utf8Counts{8, 8}},
      {"abcdefghij"
       "\xc3\xa9",
       Utf8Counts{11, 11}},
      {"\xf0\x9f\x98\x80"
       "abcdefgh"
       "\xe2\x82\xac",
       Utf8Counts{10, 11}},
      {"abcdefgh\xc0\xaf", std::nullopt},
      {"abc\x80"
       "defghijk",
       std::nullopt},
      {"abcdefghijklmno\xe2\x82", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<Utf8Counts> got = count_valid_utf8(as_bytes(c.text));
    ASSERT_EQ(got.has_value(), c.counts.has_value());
    EXPECT_EQ(is_valid_utf8(as_bytes(c.text)), c.counts.has_value());
    if (!got) continue;
    EXPECT_EQ(got->chars, c.counts->chars);
    EXPECT_EQ(got->utf16, c.counts->utf16);
  }
}

// Text of two-byte characters goes four characters to eight bytes at a time: a bad byte at any
// place of such a word (an overlong lead, a lead without its continuation, a stray continuation,
// a three-byte lead) is still refused, and a word that is only partly two-byte characters is
// counted character by character.
TEST(Utf8, TwoByteCharactersInWholeWords) {
  const std::string e_acute = "\xc3\xa9";  // U+00E9
  const std::string eight = e_acute + e_acute + e_acute + e_acute;
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<Utf8Counts> counts;
  };
  const Case kCases[] = {
      {"four", eight, Utf8Counts{4, 4}},
      {"lowest and highest leads", "\xc2\x80\xdf\xbf\xc2\x80\xdf\xbf", Utf8Counts{4, 4}},
      {"after one ASCII byte", "a" + eight + eight, Utf8Counts{9, 9}},
      {"ASCII inside",
       "\xc3\xa9\xc3\xa9\xc3\xa9"
       "ab" +
           eight,
       Utf8Counts{9, 9}},
      {"a three-byte character across", "\xc3\xa9\xc3\xa9\xe2\x82\xac\xc3\xa9" + eight,
       Utf8Counts{8, 8}},
      {"overlong C0", "\xc3\xa9\xc0\xaf\xc3\xa9\xc3\xa9", std::nullopt},
      {"overlong C1 last", "\xc3\xa9\xc3\xa9\xc3\xa9\xc1\xbf", std::nullopt},
      {"lead without continuation", "\xc3\xa9\xc3\x41\xc3\xa9\xc3\xa9", std::nullopt},
      {"two leads", "\xc3\xc3\xa9\xa9\xc3\xa9\xc3\xa9", std::nullopt},
      {"stray continuation", "\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3", std::nullopt},
      {"cut in the last character", eight + "\xc3", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<Utf8Counts> got = count_valid_utf8(as_bytes(c.text));
    ASSERT_EQ(got.has_value(), c.counts.has_value());
    if (!got) continue;
    EXPECT_EQ(got->chars, c.counts->chars);
    EXPECT_EQ(got->utf16, c.counts->utf16);
  }
  // Every byte of a run of two-byte characters replaced by each kind of bad byte, at every offset
  // from a word's start.
  const std::string run = eight + eight + eight;
  for (size_t at = 0; at < run.size(); ++at) {
    for (const char bad : {'\xc0', '\xc1', '\x41', '\xe2', '\xff'}) {
      std::string text = run;
      text[at] = bad;
      SCOPED_TRACE(::testing::Message()
                   << "byte " << at << " = " << int{static_cast<uint8_t>(bad)});
      EXPECT_FALSE(count_valid_utf8(as_bytes(text)).has_value());
    }
  }
}

// Truncated and mutated inputs: every read either succeeds or fails cleanly, never reading past the
// end (the sanitizer build checks the latter).
TEST(ByteReader, RandomisedInputsNeverOverrun) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    size_t n = rng() % 24;
    Bytes in(n);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    auto heap = std::make_unique<uint8_t[]>(n);
    if (n != 0) std::memcpy(heap.get(), in.data(), n);
    ByteReader r(BytesView(heap.get(), n));
    for (int step = 0; step < 8 && !r.at_end(); ++step) {
      bool ok = true;
      switch (rng() % 8) {
        case 0:
          ok = r.varint_u32().ok();
          break;
        case 1:
          ok = r.varint_u64().ok();
          break;
        case 2:
          ok = r.varint_u128().ok();
          break;
        case 3:
          ok = r.str().ok();
          break;
        case 4:
          ok = r.byte_string().ok();
          break;
        case 5:
          ok = r.f64().ok();
          break;
        case 6:
          ok = r.boolean().ok();
          break;
        case 7:
          ok = read_seq<int64_t>(r, [](ByteReader& rr) { return rr.varint_i64(); }).ok();
          break;
      }
      if (!ok) break;
      ASSERT_LE(r.position(), n);
    }
  }
}

}  // namespace byte_codec_test_local
}  // namespace
}  // namespace quom
