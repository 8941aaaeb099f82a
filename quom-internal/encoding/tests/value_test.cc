// The op value stream: golden bytes of each kind, the container-id rule, faults, and randomised
// write-read-write round trips.
#include <bit>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/value.h"

namespace quom {
namespace {
namespace value_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

const QuomError kCorrupt = QuomError::DecodeDataCorruptionError{};
constexpr PeerID kPeer = 0x1234;

struct Written {
  ValueKind kind;
  Bytes bytes;
  std::vector<InternalString> keys;
};

Written write_owned(const OwnedValue& v) {
  ByteWriter w;
  ValueRegister<InternalString> keys;
  ValueKind kind = ValueWriter::write_owned_value(w, v, keys);
  return {kind, w.take(), keys.values()};
}

Result<OwnedValue, QuomError> read_owned(ValueKind kind, BytesView bytes,
                                         std::span<const InternalString> keys,
                                         Counter counter = 0) {
  ByteReader r(bytes);
  return Value::decode(kind, r, keys, kPeer, counter);
}

TEST(ValueKind, LowSevenBitsNameTheKind) {
  EXPECT_EQ(ValueKind::from_u8(0x91), ValueKind{17});
  EXPECT_TRUE(ValueKind::from_u8(0x91).is_future());
  EXPECT_EQ(ValueKind::from_u8(0x8B), ValueKind{ValueKind::kQuomValue});
  EXPECT_EQ(ValueKind{17}.to_u8(), 0x91);
  EXPECT_EQ(ValueKind{ValueKind::kRawTreeMove}.to_u8(), 16);
}

TEST(ValueStream, GoldenContents) {
  using O = OwnedValue;
  struct Case {
    std::string_view name;
    OwnedValue value;
    uint8_t kind;
    std::string_view hex;
  };
  const Case kCases[] = {
      {"map set of 1.5", O::QuomValue{1.5}, 11, "04 3ff8000000000000"},
      {"nested I64 -1", O::QuomValue{int64_t{-1}}, 11, "03 7f"},
      {"nested I64 64 is signed LEB128", O::QuomValue{int64_t{64}}, 11, "03 c000"},
      {"nested I64 min", O::QuomValue{INT64_MIN}, 11, "03 808080808080808080 7f"},
      {"nested true and false", O::QuomValue{QuomList{true, false, QuomValue()}}, 11,
       "07 03 01 02 00"},
      {"nested text and bytes", O::QuomValue{QuomList{"hi", Bytes{0xab}}}, 11,
       "07 02 05 02 6869 06 01 ab"},
      {"nested map keys are key indexes", O::QuomValue{QuomMap{{"a", 1}, {"b", QuomMap{{"a", 2}}}}},
       11, "08 02 00 03 01 01 08 01 00 03 02"},
      {"container stores its kind",
       O::QuomValue{ContainerID::new_normal({kPeer, 0}, ContainerType::Tree)}, 11, "09 03"},
      {"I64", O::I64{-65}, 3, "bf 7f"},
      {"F64 is big-endian", O::F64{-0.0}, 4, "8000000000000000"},
      {"Str", O::Str{QuomStringValue("abc")}, 5, "03 616263"},
      {"Binary", O::Binary{QuomBinaryValue(Bytes{1, 2})}, 6, "02 0102"},
      {"ContainerIdx", O::ContainerIdx{300}, 7, "ac02"},
      {"DeleteOnce", O::DeleteOnce{}, 8, ""},
      {"DeleteSeq", O::DeleteSeq{}, 9, ""},
      {"DeltaInt", O::DeltaInt{-2}, 10, "7e"},
      {"Null", O::Null{}, 0, ""},
      {"MarkStart", O::MarkStart{5, "bold", true, 0x84}, 12, "84 05 00 01"},
      {"TreeMove under a parent", O::EncodedTreeMove{1, false, 2, 3}, 13, "01 00 03 02"},
      {"TreeMove at the root", O::EncodedTreeMove{1, true, 0, 3}, 13, "01 01 03"},
      {"RawTreeMove under a parent", O::RawTreeMove{1, 7, false, 2, 9, 4}, 16, "01 07 04 00 02 09"},
      {"RawTreeMove at the root", O::RawTreeMove{1, 7, true, 0, 0, 4}, 16, "01 07 04 01"},
      {"tree delete parent", O::RawTreeMove{0, 3, false, 1, INT32_MAX, 0}, 16,
       "00 03 00 00 01 ffffffff07"},
      {"ListMove", O::ListMove{4, 1, 200}, 14, "04 01 c801"},
      {"ListSet", O::ListSet{2, 9, "x"}, 15, "02 09 05 01 78"},
      {"Future", O::OwnedFutureValue{17, QuomBinaryValue(Bytes{7, 8})}, 17, "02 0708"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Written w = write_owned(c.value);
    EXPECT_EQ(w.kind.code, c.kind);
    EXPECT_EQ(to_hex(w.bytes), hex(c.hex));
    EXPECT_THAT(read_owned(w.kind, w.bytes, w.keys), IsOkAndHolds(c.value));
  }
}

TEST(ValueStream, FutureKindsAreKeptByteForByte) {
  // A value-type byte 0x91 is code 17; its content reads back and writes back unchanged.
  const Bytes stream = hex_bytes("03 aabbcc ff");
  auto v = read_owned(ValueKind::from_u8(0x91), stream, {});
  ASSERT_THAT(v, IsOk());
  ASSERT_NE(v->get_if<OwnedValue::OwnedFutureValue>(), nullptr);
  EXPECT_EQ(v->get_if<OwnedValue::OwnedFutureValue>()->kind, 17);
  EXPECT_EQ(debug_string(*v), "Future(Unknown { kind: 17, data: [170, 187, 204] })");
  Written again = write_owned(*v);
  EXPECT_EQ(again.kind.to_u8(), 0x91);
  EXPECT_EQ(to_hex(again.bytes), "03aabbcc");
}

QuomValue read_nested(std::string_view stream_hex, const std::vector<InternalString>& keys,
                      Counter counter) {
  const Bytes stream = hex_bytes(stream_hex);
  ByteReader r(stream);
  auto v = ValueReader::read_value_type_and_content(r, keys, kPeer, counter);
  EXPECT_THAT(v, IsOk());
  return v.ok() ? *v : QuomValue();
}

TEST(ValueStream, ContainersTakeTheOpIdAndTopLevelListElementsTheirOffset) {
  auto normal = [](Counter c, ContainerType t) {
    return QuomValue(ContainerID::new_normal({kPeer, c}, t));
  };
  // A list insert of [Text, Map] by op (p, 10).
  EXPECT_EQ(read_nested("07 02 09 02 09 00", {}, 10),
            QuomValue(QuomList{normal(10, ContainerType::Text), normal(11, ContainerType::Map)}));
  // A map set of a Map container by op (p, 7).
  EXPECT_EQ(read_nested("09 00", {}, 7), normal(7, ContainerType::Map));
  // Element k of an inserted list carries counter + k into everything nested in it.
  EXPECT_EQ(
      read_nested("07 02 00 08 01 00 07 01 09 01", {"k"}, 20),
      QuomValue(QuomList{QuomValue(), QuomMap{{"k", QuomList{normal(21, ContainerType::List)}}}}));
  // A Map at the top of a map op carries the op's counter everywhere.
  EXPECT_EQ(read_nested("08 01 00 07 02 09 00 09 02", {"k"}, 7),
            QuomValue(QuomMap{
                {"k", QuomList{normal(7, ContainerType::Map), normal(7, ContainerType::Text)}}}));
  // The offset saturates at the largest counter.
  EXPECT_EQ(read_nested("07 02 00 09 04", {}, INT32_MAX),
            QuomValue(QuomList{QuomValue(), normal(INT32_MAX, ContainerType::MovableList)}));
  // The recursive reader gives every container the same counter.
  const Bytes stream = hex_bytes("07 02 09 02 09 00");
  ByteReader r(stream);
  EXPECT_THAT(ValueReader::recursive_read_value_type_and_content(r, {}, kPeer, 10),
              IsOkAndHolds(QuomValue(
                  QuomList{normal(10, ContainerType::Text), normal(10, ContainerType::Map)})));
}

TEST(ValueStream, ReadingFaultsAreDataCorruption) {
  struct Case {
    std::string_view name;
    uint8_t kind;
    std::string_view hex;
  };
  const Case kCases[] = {
      {"nested kind byte 10", 11, "0a"},
      {"map key index equal to the number of keys", 11, "08 01 02 00"},
      {"list count above 268,435,456", 11, "07 8180808001"},
      {"map count above 268,435,456", 11, "08 8180808001"},
      {"stream ends inside a list", 11, "07 02 00"},
      {"text that is not UTF-8", 5, "02 c328"},
      {"text longer than the stream", 5, "05 6162"},
      {"F64 with fewer than 8 bytes", 4, "3ff800"},
      {"signed varint whose tenth byte is 0x01", 3, "80808080808080808001"},
      {"signed varint longer than 10 bytes", 3, "8080808080808080808000"},
      {"unsigned varint above 64 bits", 7, "ffffffffffffffffff02"},
      {"MarkStart key index out of range", 12, "00 01 02 00"},
      {"ListSet value cut short", 15, "00 00"},
      {"Future content cut short", 20, "05 01"},
      {"RawTreeMove parent missing", 16, "00 00 00 00"},
      // Kind codes a container index cannot hold.
      {"container kind code 16", 11, "09 10"},
      {"container kind code 0xd9 inside a list", 11, "07 02 00 09 d9"},
  };
  const std::vector<InternalString> keys = {"a", "b"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_owned(ValueKind{c.kind}, hex_bytes(c.hex), keys), IsErr(kCorrupt));
  }
  // A list count at the limit is not refused for its size: it fails only when the elements end.
  EXPECT_THAT(read_owned(ValueKind{11}, hex_bytes("07 8080808001 00"), keys), IsErr(kCorrupt));
  // Kinds without content read nothing, so an empty stream serves them.
  for (uint8_t k : {0, 1, 2, 8, 9}) {
    ByteReader r(BytesView{});
    EXPECT_THAT(Value::decode(ValueKind{k}, r, {}, kPeer, 0), IsOk());
  }
  ByteReader empty(BytesView{});
  EXPECT_THAT(ValueReader::read_usize(empty), IsErr(kCorrupt));
}

TEST(OwnedValue, EqualityIsNumericForDoublesAndByContentElsewhere) {
  const double nan = std::nan("");
  EXPECT_NE(OwnedValue(OwnedValue::F64{nan}), OwnedValue(OwnedValue::F64{nan}));
  EXPECT_EQ(OwnedValue(OwnedValue::F64{0.0}), OwnedValue(OwnedValue::F64{-0.0}));
  // Inside a QuomValue payload the value's own equality holds: NaN equals NaN there.
  EXPECT_EQ(OwnedValue(OwnedValue::QuomValue{nan}), OwnedValue(OwnedValue::QuomValue{nan}));
  EXPECT_EQ(OwnedValue(OwnedValue::Str{QuomStringValue("a")}),
            OwnedValue(OwnedValue::Str{QuomStringValue("a")}));
  EXPECT_NE(OwnedValue(OwnedValue::I64{1}), OwnedValue(OwnedValue::ContainerIdx{1}));
  EXPECT_NE(OwnedValue(OwnedValue::MarkStart{1, "a", 1, 0}),
            OwnedValue(OwnedValue::MarkStart{1, "a", 1, 4}));
  EXPECT_EQ(debug_string(OwnedValue(OwnedValue::ListMove{1, 0, 7})),
            "ListMove { from: 1, from_idx: 0, lamport: 7 }");
}

TEST(ValueStream, DeepValuesNeedNoCallStack) {
  constexpr int kDepth = 200'000;
  QuomValue v = int64_t{1};
  for (int i = 0; i < kDepth; ++i) v = QuomValue(QuomList{std::move(v)});
  ByteWriter w;
  ValueRegister<InternalString> keys;
  ValueWriter::write_value_type_and_content(w, v, keys);
  EXPECT_EQ(w.size(), 2u * kDepth + 2);
  ByteReader r(w.bytes());
  auto back = ValueReader::read_value_type_and_content(r, {}, kPeer, 0);
  ASSERT_THAT(back, IsOk());
  ByteWriter again;
  ValueWriter::write_value_type_and_content(again, *back, keys);
  EXPECT_EQ(again.bytes(), w.bytes());
}

// Random values of every nested kind, a few levels deep.
QuomValue random_quom_value(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth > 3 ? 7 : 9)) {
    case 0:
      return QuomValue();
    case 1:
      return QuomValue(rng() % 2 == 0);
    case 2:
      return QuomValue(static_cast<int64_t>(rng()) >> (rng() % 64));
    case 3:
      return QuomValue(std::bit_cast<double>(rng()));
    case 4:
      return QuomValue(std::string(rng() % 5, static_cast<char>('a' + rng() % 26)));
    case 5:
      return QuomValue(Bytes(rng() % 5, static_cast<uint8_t>(rng())));
    case 6:
      return QuomValue(
          ContainerID::new_normal({kPeer, 0}, ContainerType::from_byte_code(rng() % 8)));
    case 7: {
      QuomList l;
      for (size_t n = rng() % 4; n > 0; --n) l.push_back(random_quom_value(rng, depth + 1));
      return QuomValue(std::move(l));
    }
    default: {
      QuomMap m;
      for (size_t n = rng() % 4; n > 0; --n) {
        m.insert_or_assign(std::string(1 + rng() % 3, static_cast<char>('k' + rng() % 3)),
                           random_quom_value(rng, depth + 1));
      }
      return QuomValue(std::move(m));
    }
  }
}

OwnedValue random_owned_value(std::mt19937_64& rng) {
  using O = OwnedValue;
  auto u = [&] { return rng() >> (rng() % 64); };
  switch (rng() % 18) {
    case 0:
      return O::Null{};
    case 1:
      return O::True{};
    case 2:
      return O::False{};
    case 3:
      return O::I64{static_cast<int64_t>(u())};
    case 4:
      return O::F64{static_cast<double>(u()) / 3};
    case 5:
      return O::Str{QuomStringValue(std::string(rng() % 6, 'z'))};
    case 6:
      return O::Binary{QuomBinaryValue(Bytes(rng() % 6, 0xee))};
    case 7:
      return O::ContainerIdx{u()};
    case 8:
      return O::DeleteOnce{};
    case 9:
      return O::DeleteSeq{};
    case 10:
      return O::DeltaInt{static_cast<int32_t>(u())};
    case 11:
      return O::QuomValue{random_quom_value(rng, 0)};
    case 12:
      return O::MarkStart{static_cast<uint32_t>(u()), rng() % 2 ? "bold" : "a long style key",
                          random_quom_value(rng, 2), static_cast<uint8_t>(rng())};
    case 13: {
      bool root = rng() % 2;
      return O::EncodedTreeMove{u(), root, root ? 0 : u(), u()};
    }
    case 14: {
      bool root = rng() % 2;
      return O::RawTreeMove{u(),
                            static_cast<Counter>(u()),
                            root,
                            root ? 0 : u(),
                            root ? 0 : static_cast<Counter>(u()),
                            u()};
    }
    case 15:
      return O::ListMove{static_cast<uint32_t>(u()), u(), static_cast<Lamport>(u())};
    case 16:
      return O::ListSet{u(), static_cast<Lamport>(u()), random_quom_value(rng, 1)};
    default:
      return O::OwnedFutureValue{static_cast<uint8_t>(17 + rng() % 111),
                                 QuomBinaryValue(Bytes(rng() % 6, 0x42))};
  }
}

TEST(ValueStream, RandomStreamsRoundTripByteForByte) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<OwnedValue> values;
    std::vector<ValueKind> kinds;
    ByteWriter stream;
    ValueRegister<InternalString> keys;
    for (size_t n = rng() % 12; n > 0; --n) {
      values.push_back(random_owned_value(rng));
      kinds.push_back(ValueWriter::write_owned_value(stream, values.back(), keys));
    }
    // Read the stream back with one cursor, as the op decoder does, then write it again (values
    // may differ only in the ids the reader gives containers, which are not stored).
    ByteReader r(stream.bytes());
    ByteWriter again;
    ValueRegister<InternalString> keys_again;
    for (size_t i = 0; i < values.size(); ++i) {
      auto v = Value::decode(ValueKind::from_u8(kinds[i].to_u8()), r, keys.values(), kPeer, 3);
      ASSERT_THAT(v, IsOk());
      EXPECT_EQ(ValueWriter::write_owned_value(again, *v, keys_again), kinds[i]);
    }
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(to_hex(again.bytes()), to_hex(stream.bytes()));
    EXPECT_EQ(keys_again.values(), keys.values());
  }
}

TEST(ValueStream, MutatedStreamsFailCleanly) {
  std::mt19937_64 rng(8);
  const std::vector<InternalString> keys = {"a", "b", "c"};
  for (int round = 0; round < 3000; ++round) {
    ByteWriter w;
    ValueRegister<InternalString> reg;
    OwnedValue v = random_owned_value(rng);
    ValueKind kind = ValueWriter::write_owned_value(w, v, reg);
    Bytes bytes = w.take();
    if (!bytes.empty()) {
      size_t at = rng() % bytes.size();
      if (rng() % 2) {
        bytes[at] = static_cast<uint8_t>(rng());
      } else {
        bytes.resize(at);
      }
    }
    ByteReader r(bytes);
    (void)Value::decode(kind, r, keys, kPeer, 0);
  }
}

}  // namespace value_test_local
}  // namespace
}  // namespace quom
