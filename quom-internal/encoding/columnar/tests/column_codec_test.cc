// Golden bytes, limits and faults of the single-column codecs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/columnar/tests/column_test_util.h"

namespace quom {
namespace {
namespace column_codec_test_local {

using column_test::decode_column;
using column_test::encode_column;
using column_test::hex;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

ColumnarError column_fault(std::string m) {
  return ColumnarError::column_decode(std::move(m));
}

template <class Layout>
struct GoldenCase {
  std::string_view name;
  std::vector<typename Layout::Value> values;
  std::string_view hex;
};

// Writes each case's values and compares the bytes, then reads the bytes back.
template <class Layout>
void check_golden(std::initializer_list<GoldenCase<Layout>> cases) {
  for (const GoldenCase<Layout>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(encode_column<Layout>(c.values)), hex(c.hex));
    EXPECT_THAT(decode_column<Layout>(hex_bytes(c.hex)), IsOkAndHolds(c.values));
  }
}

TEST(ColumnCodec, GoldenBytes) {
  check_golden<RleColumn<uint32_t>>({
      {"7 7 7", {7, 7, 7}, "0607"},
      {"1 2 3", {1, 2, 3}, "05010203"},
      {"1 2 2", {1, 2, 2}, "01010402"},
  });
  check_golden<RleColumn<uint8_t>>({{"raw bytes", {0x91, 0x91, 5}, "0491 0105"}});
  check_golden<RleColumn<uint64_t>>({{"empty", {}, ""}});
  check_golden<DeltaRleColumn<uint32_t>>({{"10 11 12 13", {10, 11, 12, 13}, "01140602"}});
  // Differences 5 1 1 1 as (-1: 5) (3: 1), and 3 0 0 as (-1: 3) (2: 0).
  check_golden<DeltaRleColumn<uint64_t>>({
      {"5 6 7 8", {5, 6, 7, 8}, "01 0a 06 02"},
      {"3 3 3", {3, 3, 3}, "01 06 04 00"},
  });
  check_golden<DeltaRleColumn<int64_t>>({{"a steady step is one run", {5, 10, 15}, "060a"}});
  check_golden<DeltaRleColumn<int32_t>>({{"empty", {}, ""}});
  check_golden<PlainSizeColumn>({
      {"empty", {}, "00"},
      {"0 1 300", {0, 1, 300}, "03 00 01 ac02"},
      {"2^64 - 1", {UINT64_MAX}, "01 ffffffffffffffffff01"},
  });
  check_golden<BoolRleColumn>({
      {"true true false", {true, true, false}, "000201"},
      {"false false", {false, false}, "02"},
      {"empty", {}, ""},
  });
  check_golden<DeltaOfDeltaColumn<int64_t>>({
      {"100 100 100", {100, 100, 100}, "01c8010200"},
      {"none", {}, "0000"},
      {"-1", {-1}, "010100"},
  });
  // d = 3 for the second value ("10", then 3 + 63 in 7 bits), then 0: 10 bits in two bytes.
  check_golden<DeltaOfDeltaColumn<uint32_t>>({{"steady step", {7, 10, 13}, "010e02a100"}});
}

TEST(ColumnCodec, PlainColumnRoundTrip) {
  EXPECT_EQ(to_hex(encode_column<PlainColumn>({})), "00");
  Bytes a = hex_bytes("80"), b = hex_bytes("7f80");
  Bytes bytes = encode_column<PlainColumn>({a, b});
  EXPECT_EQ(to_hex(bytes), "020180027f80");
  auto back = decode_column<PlainColumn>(bytes);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(to_hex((*back)[0]), "80");
  EXPECT_EQ(to_hex((*back)[1]), "7f80");
}

// The count promises more values than there are bytes: the decoder fails at the missing value
// instead of reserving for the count.
TEST(ColumnCodec, PlainSizeColumnWithForgedCount) {
  const Bytes forged = hex_bytes("ffffffffffffffffff01 05");
  PlainSizeDecoder d(forged);
  EXPECT_THAT(d.next(), IsOkAndHolds(std::optional<uint64_t>(5)));
  EXPECT_THAT(d.next(), IsErr(ColumnarError(DecodeFailure::kUnexpectedEnd)));
  const Bytes overlong_value = hex_bytes("01 ffffffffffffffffff02");
  PlainSizeDecoder overlong(overlong_value);
  EXPECT_FALSE(overlong.next().ok());
}

TEST(ColumnCodec, RunHeaderLimits) {
  struct Case {
    std::string_view name;
    int64_t header;
    bool accepted;
  };
  const Case kCases[] = {
      {"zero", 0, false},
      {"repeat at the limit", 1'000'000'000, true},
      {"literal at the limit", -1'000'000'000, true},
      {"repeat above the limit", 1'000'000'001, false},
      {"literal above the limit", -1'000'000'001, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteWriter w;
    w.varint_i64(c.header);
    w.raw(hex_bytes("07 08 09"));
    RleDecoder<uint32_t> d(w.bytes());
    auto first = d.next();
    if (!c.accepted) {
      const std::string text =
          c.header == 0 ? "Invalid count"
                        : "decode Rle count is too large : " + std::to_string(std::abs(c.header));
      EXPECT_THAT(first, IsErr(column_fault(text)));
      continue;
    }
    EXPECT_THAT(first, IsOkAndHolds(std::optional<uint32_t>(7)));
    if (c.header > 0) {
      auto rest = d.next_chunk(UINT64_MAX);
      ASSERT_THAT(rest, IsOk());
      EXPECT_EQ((*rest)->count, 999'999'999u);
    } else {
      EXPECT_THAT(d.next(), IsOkAndHolds(std::optional<uint32_t>(8)));
      EXPECT_THAT(d.next(), IsOkAndHolds(std::optional<uint32_t>(9)));
      // The literal run claims more elements than the bytes hold.
      EXPECT_THAT(d.next(), IsErr(ColumnarError(DecodeFailure::kUnexpectedEnd)));
    }
  }
}

TEST(ColumnCodec, RleFaults) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    BadRunHeader bad_header;
    ColumnarResult<std::vector<uint32_t>> expected;
  };
  const Case kCases[] = {
      {"repeat run without its element", "06", BadRunHeader::kFails,
       err(ColumnarError(DecodeFailure::kUnexpectedEnd))},
      {"element too wide for u32", "02 ffffffff1f", BadRunHeader::kFails,
       err(ColumnarError(DecodeFailure::kBadVarint))},
      {"header cut inside its varint, lazy", "0607 80", BadRunHeader::kFails,
       err(ColumnarError(DecodeFailure::kUnexpectedEnd))},
      {"header cut inside its varint, eager", "0607 80", BadRunHeader::kEndsColumn,
       std::vector<uint32_t>{7, 7, 7}},
      {"header too long, eager", "0201 ffffffffffffffffff7f", BadRunHeader::kEndsColumn,
       std::vector<uint32_t>{1}},
      {"zero header, even when eager", "0201 00", BadRunHeader::kEndsColumn,
       err(column_fault("Invalid count"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_column<RleColumn<uint32_t>>(hex_bytes(c.hex), c.bad_header), c.expected);
  }
}

TEST(ColumnCodec, DeltaRleSumMustFitTheValueType) {
  // 4,294,967,295 then one more.
  DeltaRleEncoder<uint64_t> e;
  e.append(UINT32_MAX);
  e.append(uint64_t{UINT32_MAX} + 1);
  Bytes bytes = e.finish();
  DeltaRleDecoder<uint32_t> d(bytes);
  EXPECT_THAT(d.next(), IsOkAndHolds(std::optional<uint32_t>(UINT32_MAX)));
  EXPECT_THAT(d.next(),
              IsErr(column_fault("delta column sum 4294967296 does not fit its value type")));

  // A signed 32-bit column whose running sum reaches 2^31.
  const Bytes past_i32 =
      encode_column<DeltaRleColumn<int64_t>>({INT32_MAX, int64_t{INT32_MAX} + 1});
  DeltaRleDecoder<int32_t> i32(past_i32);
  EXPECT_THAT(i32.next(), IsOkAndHolds(std::optional<int32_t>(INT32_MAX)));
  EXPECT_THAT(i32.next(),
              IsErr(column_fault("delta column sum 2147483648 does not fit its value type")));

  // A negative running sum fails an unsigned column, and skip_rest finds it inside a repeat run.
  Bytes negative = encode_column<DeltaRleColumn<int64_t>>({3, 2, 1, 0, -1});
  DeltaRleDecoder<uint64_t> skip(negative);
  EXPECT_THAT(skip.next(), IsOkAndHolds(std::optional<uint64_t>(3)));
  EXPECT_THAT(skip.skip_rest(),
              IsErr(column_fault("delta column sum -1 does not fit its value type")));
}

TEST(ColumnCodec, DeltaRleExtremesRoundTrip) {
  const std::vector<int64_t> values = {INT64_MIN, INT64_MAX, INT64_MIN, 0, INT64_MAX, INT64_MAX};
  EXPECT_THAT(
      decode_column<DeltaRleColumn<int64_t>>(encode_column<DeltaRleColumn<int64_t>>(values)),
      IsOkAndHolds(values));
}

TEST(ColumnCodec, BoolFaults) {
  // Zero-length runs are skipped wherever they stand.
  EXPECT_THAT(decode_column<BoolRleColumn>(hex_bytes("00 00 02 00")),
              IsOkAndHolds(std::vector<bool>{false, false}));
  ByteWriter w;
  w.varint_u64(1'000'000'001);
  EXPECT_THAT(decode_column<BoolRleColumn>(w.bytes()),
              IsErr(column_fault("decode Rle count is too large : 1000000001")));
  EXPECT_THAT(decode_column<BoolRleColumn>(hex_bytes("02 80")),
              IsErr(ColumnarError(DecodeFailure::kUnexpectedEnd)));
}

TEST(ColumnCodec, WritersSplitOverlongRuns) {
  // With runs bounded at 3 the stretches still read back, as runs no reader refuses.
  const std::vector<uint32_t> values = {1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 7};
  Bytes rle = encode_column<RleColumn<uint32_t>>(values, 3);
  EXPECT_EQ(to_hex(rle), hex("0601 0401 05020304 030506 0407"));
  EXPECT_THAT(decode_column<RleColumn<uint32_t>>(rle), IsOkAndHolds(values));

  const std::vector<bool> bools = {true, true, true, true, false};
  Bytes b = encode_column<BoolRleColumn>(bools, 3);
  EXPECT_EQ(to_hex(b), hex("00030001 01"));
  EXPECT_THAT(decode_column<BoolRleColumn>(b), IsOkAndHolds(bools));
}

TEST(ColumnCodec, DeltaOfDeltaCodeBoundaries) {
  // Second values chosen so that d sits on each edge of each row of the code table.
  const int64_t kEdges[] = {0,       -63,      64,      -64,       65,           -255, 256,
                            -256,    257,      -2047,   2048,      -2048,        2049, -1048575,
                            1048576, -1048576, 1048577, INT64_MAX, INT64_MIN + 1};
  for (int64_t d : kEdges) {
    SCOPED_TRACE(d);
    const std::vector<int64_t> values = {0, d, d, d - 1};
    Bytes bytes = encode_column<DeltaOfDeltaColumn<int64_t>>(values);
    EXPECT_THAT(decode_column<DeltaOfDeltaColumn<int64_t>>(bytes), IsOkAndHolds(values));
  }
}

TEST(ColumnCodec, DeltaOfDeltaFaults) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    ColumnarResult<std::vector<int64_t>> expected;
  };
  const Case kCases[] = {
      {"empty input", "", err(ColumnarError(DecodeFailure::kUnexpectedEnd))},
      {"presence byte 2", "02 00", err(ColumnarError(DecodeFailure::kBadOption))},
      {"no bits-used byte after the first value", "01 02",
       err(column_fault("delta-of-delta column lacks its bits-used byte"))},
      {"first value cut short", "01 80", err(ColumnarError(DecodeFailure::kUnexpectedEnd))},
      // "10" then only 3 of the 7 field bits.
      {"code cut short", "01 02 05 b0",
       err(column_fault("delta-of-delta data ends inside a code"))},
      // A bits-used byte beyond 8 is trusted only as far as the data goes: 8 zero bits.
      {"bits-used byte above 8", "01 02 0f 00", std::vector<int64_t>{1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_column<DeltaOfDeltaColumn<int64_t>>(hex_bytes(c.hex)), c.expected);
  }
}

TEST(ColumnCodec, DeltaOfDeltaU32Range) {
  // A first value of -1 in an unsigned 32-bit column.
  EXPECT_THAT(
      decode_column<DeltaOfDeltaColumn<uint32_t>>(hex_bytes("010100")),
      IsErr(column_fault("delta-of-delta value -1 does not fit an unsigned 32-bit integer")));
  // 4,294,967,295 then a step of 1 past it, written as i64 values.
  Bytes bytes = encode_column<DeltaOfDeltaColumn<int64_t>>({UINT32_MAX, int64_t{UINT32_MAX} + 1});
  EXPECT_THAT(decode_column<DeltaOfDeltaColumn<uint32_t>>(bytes),
              IsErr(column_fault(
                  "delta-of-delta value 4294967296 does not fit an unsigned 32-bit integer")));
}

TEST(ColumnCodec, DeltaOfDeltaWriteOverflow) {
  DeltaOfDeltaEncoder<int64_t> e;
  e.append(INT64_MIN);
  e.append(INT64_MAX);
  EXPECT_THAT(e.finish(), IsErr(ColumnarError::overflow(
                              "delta-of-delta of 9223372036854775807 does not fit a signed "
                              "64-bit integer")));
  // The encoder is usable again afterwards.
  e.append(1);
  EXPECT_THAT(e.finish(), IsOkAndHolds(hex_bytes("010200")));
}

TEST(ColumnCodec, I64DeltaOfDeltaSumsWrap) {
  // 0, then d = INT64_MAX twice: the second difference wraps.
  ByteWriter w;
  w.raw(hex_bytes("0100"));
  w.u8(2);  // 5 + 64 + 5 + 64 = 138 bits: 17 full bytes and 2 bits
  Bytes data(18, 0);
  auto put = [&](uint64_t bits, int width, int& pos) {
    for (int i = width - 1; i >= 0; --i, ++pos)
      if (bits >> i & 1)
        data[static_cast<size_t>(pos / 8)] |= static_cast<uint8_t>(0x80 >> pos % 8);
  };
  int pos = 0;
  put(0b11111, 5, pos);
  put(static_cast<uint64_t>(INT64_MAX), 64, pos);
  put(0b11111, 5, pos);
  put(static_cast<uint64_t>(INT64_MAX), 64, pos);
  w.raw(data);
  const int64_t second = INT64_MAX;
  const int64_t third = static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 3);
  EXPECT_THAT(decode_column<DeltaOfDeltaColumn<int64_t>>(w.bytes()),
              IsOkAndHolds(std::vector<int64_t>{0, second, third}));
}

TEST(ColumnCodec, FaultsBecomeQuomErrors) {
  struct Case {
    std::string_view name;
    ColumnarError fault;
    std::string_view message;
  };
  const Case kCases[] = {
      {"column decoding", column_fault("Invalid count"),
       "Decode error: (Failed to decode Columnar: Invalid count)"},
      {"write overflow", ColumnarError::overflow("too wide"),
       "Decode error: (Failed to decode Columnar: too wide)"},
      {"compact decoding", ColumnarError(DecodeFailure::kUnexpectedEnd),
       "Unknown Error (Hit the end of buffer, expected more data)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_string(to_quom_error(c.fault)), c.message);
  }
  // QUOM_TRY carries a column fault out of an engine operation.
  auto engine_op = []() -> Result<uint32_t, QuomError> {
    const Bytes bytes = hex_bytes("00");
    RleDecoder<uint32_t> d(bytes);
    auto v = QUOM_TRY(d.next());
    return v.value_or(0);
  };
  EXPECT_THAT(engine_op(),
              IsErr(QuomError(QuomError::DecodeError{"Failed to decode Columnar: Invalid count"})));
}

}  // namespace column_codec_test_local
}  // namespace
}  // namespace quom
