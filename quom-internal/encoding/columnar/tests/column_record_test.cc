// Column records (framing, lockstep rows, lazy and eager readers) and unframed columns.
#include <optional>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/columnar/tests/column_test_util.h"

namespace quom {
namespace {
namespace column_record_test_local {

using column_test::hex;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

// A position-table shaped record: prefix lengths and rests.
using PrefixRecord = ColumnRecordIter<RleColumn<uint64_t>, PlainColumn>;

std::vector<std::pair<uint64_t, std::string>> eager_rows(BytesView bytes, ColumnarError* error) {
  auto rows = decode_column_record<RleColumn<uint64_t>, PlainColumn>(bytes);
  std::vector<std::pair<uint64_t, std::string>> out;
  if (!rows.ok()) {
    *error = rows.error();
    return out;
  }
  for (const auto& [n, rest] : *rows) out.emplace_back(n, to_hex(rest));
  return out;
}

TEST(ColumnRecord, WriterGoldenBytesAndEagerReadBack) {
  ColumnRecordWriter<RleColumn<uint64_t>, PlainColumn> w;
  const Bytes a = hex_bytes("80"), b = hex_bytes("7f80");
  w.push(0, a);
  w.push(1, b);
  w.push(1, a);
  Bytes bytes = std::move(w).finish();
  EXPECT_EQ(to_hex(bytes), hex("01 02 04 01000401 08 03 0180 027f80 0180"));
  ColumnarError error;
  EXPECT_EQ(eager_rows(bytes, &error),
            (std::vector<std::pair<uint64_t, std::string>>{{0, "80"}, {1, "7f80"}, {1, "80"}}));
}

TEST(ColumnRecord, Framing) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    // Rows as "prefix:rest" or the expected fault.
    std::vector<std::pair<uint64_t, std::string>> rows;
    std::optional<ColumnarError> error;
  };
  const ColumnarError kShape(DecodeFailure::kShape);
  const ColumnarError kEnd(DecodeFailure::kUnexpectedEnd);
  const Case kCases[] = {
      {"extra columns are neither read nor checked",
       "01 03 02 0600 03 01 0180 80",
       {{0, "80"}},
       {}},
      {"more fields than one", "05 02 02 0600 03 01 0180", {{0, "80"}}, {}},
      {"field count 0", "00 02 02 0600 03 01 0180", {}, kShape},
      {"column count below the reader's", "01 01 02 0600", {}, kShape},
      {"column longer than the input", "01 02 02 0600 09 01 0180", {}, kEnd},
      {"no bytes at all", "", {}, kEnd},
      {"rows end with the shorter plain column",
       "01 02 02 0a00 05 02 0180 0181",
       {{0, "80"}, {0, "81"}},
       {}},
      {"rows end with the shorter run column",
       "01 02 02 0400 07 03 0180 0181 0182",
       {{0, "80"}, {0, "81"}},
       {}},
      {"eager read ends a column at a malformed header",
       "01 02 03 0200 80 05 02 0180 0181",
       {{0, "80"}},
       {}},
      // The run column's second header is 0; the plain column holds one row only, but the run
      // column is still checked to its end.
      {"a fault past the shortest column",
       "01 02 03 0200 00 03 01 0180",
       {},
       ColumnarError(ColumnarErrorKind::kCompact, "Invalid count")},
      {"a fault inside a column becomes a compact fault",
       "01 02 02 0200 02 05 01",
       {},
       ColumnarError(ColumnarErrorKind::kCompact, "Hit the end of buffer, expected more data")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ColumnarError error;
    auto rows = eager_rows(hex_bytes(c.hex), &error);
    if (c.error) {
      EXPECT_EQ(error, *c.error);
    } else {
      EXPECT_EQ(rows, c.rows);
    }
  }
}

TEST(ColumnRecord, RowsFollowTheShortestColumn) {
  // Columns of 3, 5 and 4 values.
  ByteWriter w;
  w.len(1);
  w.len(3);
  w.byte_string(column_test::encode_column<DeltaRleColumn<uint64_t>>({1, 2, 3}));
  w.byte_string(column_test::encode_column<DeltaRleColumn<uint64_t>>({4, 5, 6, 7, 8}));
  w.byte_string(column_test::encode_column<DeltaRleColumn<uint64_t>>({9, 9, 9, 9}));
  auto rows = decode_column_record<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint64_t>,
                                   DeltaRleColumn<uint64_t>>(w.bytes());
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2], std::make_tuple(uint64_t{3}, uint64_t{6}, uint64_t{9}));
}

TEST(ColumnRecord, EagerColumnFaultIsReturnedAndNothingIsPrinted) {
  ::testing::internal::CaptureStderr();
  ColumnarError error;
  eager_rows(hex_bytes("01 02 03 0200 00 03 01 0180"), &error);
  EXPECT_EQ(error, ColumnarError(ColumnarErrorKind::kCompact, "Invalid count"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ColumnRecord, EagerReaderRefusesMoreRowsThanTheCallerCanUse) {
  // A repeat run of a billion values (header 2,000,000,000 zig-zag) in each column: 17 bytes.
  const Bytes bytes = hex_bytes("01 02 06 80a8d6b90701 06 80a8d6b90702");
  EXPECT_THAT((decode_column_record<RleColumn<uint64_t>, RleColumn<uint64_t>>(bytes, 1000)),
              IsErr(ColumnarError::column_decode("column record has more than 1000 rows")));
}

TEST(ColumnRecord, LazyIteratorDeliversRowsBeforeTheFault) {
  // Run column: 0, 0, then a header cut inside its varint.
  const Bytes bytes = hex_bytes("01 02 03 0400 80 07 03 0180 0181 0182");
  auto it = PrefixRecord::open(bytes);
  ASSERT_THAT(it, IsOk());
  for (std::string_view rest : {"80", "81"}) {
    auto row = it->next();
    ASSERT_THAT(row, IsOk());
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ(std::get<0>(**row), 0u);
    EXPECT_EQ(to_hex(std::get<1>(**row)), rest);
  }
  EXPECT_THAT(it->next(), IsErr(ColumnarError(DecodeFailure::kUnexpectedEnd)));
  // Opening checks the counts and that each column lies within the bytes.
  EXPECT_THAT(PrefixRecord::open(hex_bytes("01 02 04 0400")),
              IsErr(ColumnarError(DecodeFailure::kUnexpectedEnd)));
}

// A repeat run of a billion values takes four bytes; reading it must not expand it.
Bytes billion_run(uint64_t value) {
  ByteWriter w;
  w.varint_i64(static_cast<int64_t>(kMaxRunLength));
  w.varint_i128(static_cast<i128>(value));
  return w.take();
}

TEST(ColumnRecord, BillionRowRunsAreNotMaterialised) {
  {
    SCOPED_TRACE("eager: rows follow the short column");
    ByteWriter w;
    w.len(1);
    w.len(2);
    ByteWriter run;
    run.varint_i64(static_cast<int64_t>(kMaxRunLength));
    run.varint_u64(3);
    w.byte_string(run.bytes());
    w.byte_string(hex_bytes("02 0180 0181"));
    ColumnarError error;
    EXPECT_EQ(eager_rows(w.bytes(), &error),
              (std::vector<std::pair<uint64_t, std::string>>{{3, "80"}, {3, "81"}}));
  }
  {
    SCOPED_TRACE("lazy: three delta columns of a billion rows each");
    ByteWriter w;
    w.len(1);
    w.len(3);
    for (uint64_t step : {1u, 0u, 2u}) w.byte_string(billion_run(step));
    auto it = ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                               DeltaRleColumn<int64_t>>::open(w.bytes());
    ASSERT_THAT(it, IsOk());
    for (uint64_t i = 1; i <= 1000; ++i) {
      auto row = it->next();
      ASSERT_THAT(row, IsOk());
      ASSERT_TRUE(row->has_value());
      ASSERT_EQ(**row, std::make_tuple(i, int32_t{0}, static_cast<int64_t>(2 * i)));
    }
    // Checking the rest of the billion rows costs one step per run.
    EXPECT_THAT(it->skip_rest(), IsOk());
  }
}

// Delta columns of a signed and an unsigned type around a byte column.
using MixedRow = std::tuple<int32_t, uint8_t, uint32_t>;

struct RowsAndFault {
  std::vector<MixedRow> rows;
  std::optional<ColumnarError> fault;
  friend bool operator==(const RowsAndFault&, const RowsAndFault&) = default;
  friend void PrintTo(const RowsAndFault& r, std::ostream* os) {
    for (const auto& [a, b, c] : r.rows) *os << "(" << a << " " << int{b} << " " << c << ") ";
    if (r.fault) *os << "fault: " << *r.fault;
  }
};

Bytes record_of(const std::vector<Bytes>& columns) {
  ByteWriter w;
  w.len(1);
  w.len(columns.size());
  for (const Bytes& c : columns) w.byte_string(c);
  return w.take();
}

// Takes the next value of one column into `into`; false at its end or at a fault (kept in `out`).
template <class Decoder, class V>
bool take(Decoder& d, V& into, RowsAndFault& out) {
  auto v = d.next();
  if (!v.ok()) {
    out.fault = v.error();
    return false;
  }
  if (!*v) return false;
  into = **v;
  return true;
}

// Each column read on its own, value by value, in lockstep: the first column that ends or fails
// ends the rows, columns taken in order within a row.
RowsAndFault rows_column_by_column(const std::vector<Bytes>& columns) {
  RowsAndFault out;
  auto a = DeltaRleColumn<int32_t>::open(columns[0], BadRunHeader::kFails).value();
  auto b = RleColumn<uint8_t>::open(columns[1], BadRunHeader::kFails).value();
  auto c = DeltaRleColumn<uint32_t>::open(columns[2], BadRunHeader::kFails).value();
  for (;;) {
    MixedRow row;
    if (!take(a, std::get<0>(row), out) || !take(b, std::get<1>(row), out) ||
        !take(c, std::get<2>(row), out)) {
      return out;
    }
    out.rows.push_back(row);
  }
}

RowsAndFault rows_of_record(const Bytes& record) {
  RowsAndFault out;
  auto it =
      ColumnRecordIter<DeltaRleColumn<int32_t>, RleColumn<uint8_t>, DeltaRleColumn<uint32_t>>::open(
          record);
  if (!it.ok()) return out.fault = it.error(), out;
  for (;;) {
    auto row = it->next();
    if (!row.ok()) return out.fault = row.error(), out;
    if (!*row) return out;
    out.rows.push_back(**row);
  }
}

TEST(ColumnRecord, RowsEqualEachColumnReadOnItsOwn) {
  // Runs (header zig-zag, then elements): repeat runs, literal runs, elements of one and of
  // several bytes, and faults inside a run: a sum past the value type, an element cut short, a
  // zero header, a header past the limit.
  struct Case {
    const char* name;
    std::vector<std::string_view> columns;  // hex
  };
  const Case cases[] = {
      {"repeat runs", {"0a02", "0807", "0a02"}},
      {"literal runs of one-byte elements", {"05020406", "05010203", "05000204"}},
      {"literal elements of several bytes", {"03feff03 8001", "03ff 05", "03 80808001 02"}},
      {"a repeat run whose sums pass int32", {"06 feffffff0f", "0601", "0600"}},
      {"a literal run whose second sum passes uint32", {"0600", "0601", "03 feffffff1f 02"}},
      {"a negative sum of an unsigned column", {"0600", "0601", "03 02 03"}},
      {"a literal element cut short", {"05 02 80", "0601", "0600"}},
      {"a byte column cut short", {"0600", "05 01", "0600"}},
      {"a zero header after a run", {"04 02 00", "0601", "0600"}},
      {"a header past the run limit", {"0600", "04 01 82a8d6b907 01", "0600"}},
      {"a header cut inside its varint", {"0600", "0601", "02 00 80"}},
      {"columns of different lengths", {"0a02", "0401", "0602"}},
      {"an empty column", {"", "0601", "0600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> columns;
    for (std::string_view col : c.columns) columns.push_back(hex_bytes(col));
    const RowsAndFault want = rows_column_by_column(columns);
    EXPECT_EQ(rows_of_record(record_of(columns)), want);
  }
}

TEST(ColumnRecord, RandomRecordsEqualEachColumnReadOnItsOwn) {
  // Columns written by the encoders with runs of every length, then cut at a random byte or
  // given one random byte, so that faults land anywhere inside runs.
  std::mt19937_64 rng(7);
  const auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const size_t rows = pick(60);
    std::vector<int32_t> a;
    std::vector<uint8_t> b;
    std::vector<uint32_t> c;
    int64_t step = 0;
    for (size_t i = 0; i < rows; ++i) {
      if (pick(4) == 0) step = static_cast<int64_t>(pick(3)) - 1;
      a.push_back(static_cast<int32_t>(a.empty() ? pick(1000) : a.back() + step * 300));
      b.push_back(pick(3) == 0 ? static_cast<uint8_t>(pick(256)) : uint8_t{4});
      c.push_back(pick(2) == 0 ? static_cast<uint32_t>(pick(1u << 31)) : uint32_t{1});
    }
    std::vector<Bytes> columns{column_test::encode_column<DeltaRleColumn<int32_t>>(a),
                               column_test::encode_column<RleColumn<uint8_t>>(b),
                               column_test::encode_column<DeltaRleColumn<uint32_t>>(c)};
    Bytes& damaged = columns[pick(3)];
    if (!damaged.empty()) {
      if (pick(2) == 0) {
        damaged.resize(pick(damaged.size()));
      } else {
        damaged[pick(damaged.size())] = static_cast<uint8_t>(pick(256));
      }
    }
    const RowsAndFault want = rows_column_by_column(columns);
    EXPECT_EQ(rows_of_record(record_of(columns)), want);
  }
}

TEST(UnframedColumn, ReadsExactlyNValuesAndStopsAfterThem) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    uint64_t n;
    size_t position;  // bytes used
  };
  const Case kCases[] = {
      {"repeat run of 7 read for 5", "0e05 aa", 5, 2},
      {"no values use no bytes", "0e05 aa", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = hex_bytes(c.hex);
    ByteReader r(bytes);
    auto values = read_unframed<RleColumn<uint32_t>>(r, c.n);
    EXPECT_THAT(values, IsOkAndHolds(std::vector<uint32_t>(c.n, 5)));
    EXPECT_EQ(r.position(), c.position);
  }
  {
    SCOPED_TRACE("bool");
    const Case kBool[] = {
        {"all three", "000201 05", 3, 3},
        {"one, after the run it ends in", "000201 05", 1, 2},
        {"none", "000201 05", 0, 0},
    };
    for (const Case& c : kBool) {
      SCOPED_TRACE(c.name);
      Bytes bytes = hex_bytes(c.hex);
      ByteReader r(bytes);
      std::vector<bool> want = {true, true, false};
      want.resize(c.n);
      EXPECT_THAT(read_unframed<BoolRleColumn>(r, c.n), IsOkAndHolds(want));
      EXPECT_EQ(r.position(), c.position);
    }
  }
  {
    SCOPED_TRACE("delta of delta");
    const Case kDod[] = {
        {"all three", "01c8010200 ff", 3, 5},
        {"two: the partly read byte counts", "01c8010200 ff", 2, 5},
        {"one: after the bits-used byte", "01c8010200 ff", 1, 4},
        {"none: after the bits-used byte", "01c8010200 ff", 0, 4},
        {"an empty column still takes two bytes", "0000 ff", 0, 2},
    };
    for (const Case& c : kDod) {
      SCOPED_TRACE(c.name);
      Bytes bytes = hex_bytes(c.hex);
      ByteReader r(bytes);
      EXPECT_THAT(read_unframed<DeltaOfDeltaColumn<uint32_t>>(r, c.n),
                  IsOkAndHolds(std::vector<uint32_t>(c.n, 100)));
      EXPECT_EQ(r.position(), c.position);
    }
  }
}

TEST(UnframedColumn, TooFewValuesFail) {
  const ColumnarError kTooFew =
      ColumnarError::column_decode("unframed column ended after 3 of 4 values");
  {
    Bytes bytes = hex_bytes("0607");
    ByteReader r(bytes);
    EXPECT_THAT(read_unframed<RleColumn<uint64_t>>(r, 4), IsErr(kTooFew));
  }
  {
    Bytes bytes = hex_bytes("000201");
    ByteReader r(bytes);
    EXPECT_THAT(read_unframed<BoolRleColumn>(r, 4), IsErr(kTooFew));
  }
  {
    Bytes bytes = hex_bytes("01c8010200");
    ByteReader r(bytes);
    EXPECT_THAT(read_unframed<DeltaOfDeltaColumn<int64_t>>(r, 4), IsErr(kTooFew));
  }
  {
    Bytes bytes = hex_bytes("0000");
    ByteReader r(bytes);
    EXPECT_THAT(read_unframed<DeltaOfDeltaColumn<int64_t>>(r, 1),
                IsErr(ColumnarError::column_decode("unframed column ended after 0 of 1 values")));
  }
}

}  // namespace column_record_test_local
}  // namespace
}  // namespace quom
