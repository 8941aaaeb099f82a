// Randomised round trips of every column layout and of records, and mutated inputs that must
// fail cleanly (the sanitizer build turns any out-of-bounds read into a failure).
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/columnar/tests/column_test_util.h"

namespace quom {
namespace {
namespace column_fuzz_test_local {

using column_test::decode_column;
using column_test::encode_column;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

// The low bits of `bits` as a T, wrapping (no signed overflow).
template <class T>
T from_bits(uint64_t bits) {
  if constexpr (std::is_same_v<T, bool>) {
    return bits & 1;
  } else {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
  }
}

// Values in stretches: repeats, steady steps and noise, from a small or the full range, so that
// every kind of run and every delta-of-delta code shows up.
template <class T>
std::vector<T> random_values(std::mt19937_64& rng) {
  std::vector<T> out;
  const size_t target = rng() % 400;
  auto any = [&]() -> uint64_t {
    switch (rng() % 3) {
      case 0:
        return rng() % 4;
      case 1:
        return rng() % 5000;
      default:
        return rng();
    }
  };
  while (out.size() < target) {
    size_t len = 1 + rng() % 12;
    uint64_t v = any();
    switch (rng() % 3) {
      case 0:
        out.insert(out.end(), len, from_bits<T>(v));
        break;
      case 1: {
        uint64_t step = rng() % 7;
        for (size_t i = 0; i < len; ++i) out.push_back(from_bits<T>(v + step * i));
        break;
      }
      default:
        for (size_t i = 0; i < len; ++i) out.push_back(from_bits<T>(any()));
    }
  }
  return out;
}

template <class Layout>
void check_round_trips(std::mt19937_64& rng) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto values = random_values<typename Layout::Value>(rng);
    Bytes bytes = encode_column<Layout>(values);
    ASSERT_THAT(decode_column<Layout>(bytes), IsOkAndHolds(values));
    auto again = decode_column<Layout>(bytes);
    ASSERT_EQ(encode_column<Layout>(*again), bytes);
    // Short runs forced by the writer still read back.
    if constexpr (std::is_constructible_v<typename Layout::Encoder, uint64_t>) {
      ASSERT_THAT(decode_column<Layout>(encode_column<Layout>(values, 2 + rng() % 3)),
                  IsOkAndHolds(values));
    }
    // Read unframed, followed by another item, it takes exactly its own bytes.
    Bytes framed_then_more = bytes;
    framed_then_more.push_back(0xAB);
    ByteReader r(framed_then_more);
    ASSERT_THAT(read_unframed<Layout>(r, values.size()), IsOkAndHolds(values));
    ASSERT_EQ(r.remaining(), 1u);
  }
}

TEST(ColumnFuzz, EveryLayoutRoundTrips) {
  std::mt19937_64 rng(20240611);
  check_round_trips<RleColumn<uint8_t>>(rng);
  check_round_trips<RleColumn<uint32_t>>(rng);
  check_round_trips<RleColumn<uint64_t>>(rng);
  check_round_trips<DeltaRleColumn<uint32_t>>(rng);
  check_round_trips<DeltaRleColumn<int32_t>>(rng);
  check_round_trips<DeltaRleColumn<uint64_t>>(rng);
  check_round_trips<DeltaRleColumn<int64_t>>(rng);
  check_round_trips<BoolRleColumn>(rng);
  check_round_trips<DeltaOfDeltaColumn<uint32_t>>(rng);
}

TEST(ColumnFuzz, DeltaOfDeltaI64RoundTrips) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Scaled 32-bit values reach every code width, including the 64-bit one, without overflow.
    const int64_t scale = int64_t{1} << (rng() % 3 * 14);
    std::vector<int64_t> values;
    for (int32_t v : random_values<int32_t>(rng)) values.push_back(v * scale);
    Bytes bytes = encode_column<DeltaOfDeltaColumn<int64_t>>(values);
    ASSERT_THAT(decode_column<DeltaOfDeltaColumn<int64_t>>(bytes), IsOkAndHolds(values));
  }
  // Full-range neighbours may overflow: the write is then refused, never garbled.
  for (int round = 0; round < 300; ++round) {
    auto values = random_values<int64_t>(rng);
    DeltaOfDeltaEncoder<int64_t> e;
    for (int64_t v : values) e.append(v);
    auto bytes = e.finish();
    if (bytes.ok()) {
      ASSERT_THAT(decode_column<DeltaOfDeltaColumn<int64_t>>(*bytes), IsOkAndHolds(values));
    } else {
      ASSERT_EQ(bytes.error().kind, ColumnarErrorKind::kOverflow);
    }
  }
}

using OpsRecord = ColumnRecordIter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>,
                                   RleColumn<uint8_t>, RleColumn<uint32_t>>;

TEST(ColumnFuzz, RecordsRoundTrip) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto a = random_values<uint32_t>(rng);
    auto b = random_values<int32_t>(rng);
    auto c = random_values<uint8_t>(rng);
    auto d = random_values<uint32_t>(rng);
    size_t n = std::min({a.size(), b.size(), c.size(), d.size()});
    ColumnRecordWriter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>, RleColumn<uint8_t>,
                       RleColumn<uint32_t>>
        w;
    std::vector<OpsRecord::Row> rows;
    for (size_t i = 0; i < n; ++i) {
      w.push(a[i], b[i], c[i], d[i]);
      rows.emplace_back(a[i], b[i], c[i], d[i]);
    }
    Bytes bytes = std::move(w).finish();

    auto it = OpsRecord::open(bytes);
    ASSERT_THAT(it, IsOk());
    std::vector<OpsRecord::Row> lazy;
    while (auto row = it->next().value()) lazy.push_back(*row);
    EXPECT_EQ(lazy, rows);
    EXPECT_THAT((decode_column_record<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>,
                                      RleColumn<uint8_t>, RleColumn<uint32_t>>(bytes)),
                IsOkAndHolds(rows));
  }
}

// Reads at most `limit` values; mutated bytes may claim a billion of them.
template <class Layout>
void read_bounded(BytesView bytes, BadRunHeader bad_header) {
  auto d = Layout::open(bytes, bad_header);
  if (!d.ok()) return;
  for (int i = 0; i < 1000; ++i) {
    auto v = d->next();
    if (!v.ok() || !*v) return;
  }
  (void)d->skip_rest();
}

TEST(ColumnFuzz, MutatedBytesFailCleanly) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 1200; ++round) {
    Bytes bytes;
    switch (round % 4) {
      case 0:
        bytes = encode_column<RleColumn<uint64_t>>(random_values<uint64_t>(rng));
        break;
      case 1:
        bytes = encode_column<DeltaRleColumn<int64_t>>(random_values<int64_t>(rng));
        break;
      case 2:
        bytes = encode_column<DeltaOfDeltaColumn<uint32_t>>(random_values<uint32_t>(rng));
        break;
      default: {
        ColumnRecordWriter<RleColumn<uint64_t>, PlainColumn> w;
        Bytes blob = {1, 2, 3, 4};
        for (uint64_t v : random_values<uint64_t>(rng)) w.push(v, BytesView(blob).first(v % 5));
        bytes = std::move(w).finish();
      }
    }
    for (int m = 1 + static_cast<int>(rng() % 3); m > 0 && !bytes.empty(); --m) {
      size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:
          bytes.resize(at);
          break;
        default:
          bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
      }
    }
    for (BadRunHeader h : {BadRunHeader::kFails, BadRunHeader::kEndsColumn}) {
      read_bounded<RleColumn<uint8_t>>(bytes, h);
      read_bounded<RleColumn<uint64_t>>(bytes, h);
      read_bounded<DeltaRleColumn<uint32_t>>(bytes, h);
      read_bounded<DeltaRleColumn<int64_t>>(bytes, h);
    }
    read_bounded<BoolRleColumn>(bytes, BadRunHeader::kFails);
    read_bounded<DeltaOfDeltaColumn<int64_t>>(bytes, BadRunHeader::kFails);
    read_bounded<DeltaOfDeltaColumn<uint32_t>>(bytes, BadRunHeader::kFails);
    read_bounded<PlainColumn>(bytes, BadRunHeader::kFails);
    (void)decode_column_record<RleColumn<uint64_t>, PlainColumn>(bytes);
    ByteReader r(bytes);
    (void)read_unframed<DeltaOfDeltaColumn<int64_t>>(r, rng() % 300);
  }
}

}  // namespace column_fuzz_test_local
}  // namespace
}  // namespace quom
