// The stored bodies of map and list states: the bytes of the format, their faults, and round
// trips of random states through whole entries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/testing/result_matchers.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/list_state_snapshot.h"
#include "quom-internal/state/map_state_snapshot.h"
#include "quom-internal/state/tests/snapshot_test_util.h"

namespace quom {
namespace {
namespace map_list_snapshot_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using state_test::body_of;

const ContainerIdx kMapIdx = ContainerIdx::from_index_and_type(0, ContainerType::Map);
const ContainerIdx kListIdx = ContainerIdx::from_index_and_type(0, ContainerType::List);

QuomError decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}

// Value part, then metadata, as a wrapper reads a body.
template <class S>
Result<S, QuomError> decode_body(ContainerIdx idx, BytesView body) {
  auto [value, used] = QUOM_TRY(FastStateSnapshot<S>::decode_value(body));
  return FastStateSnapshot<S>::decode_snapshot_fast(idx, value.to_quom_value(), body.subspan(used),
                                                    StateDecodeContext{});
}

TEST(MapSnapshot, GoldenBodies) {
  EXPECT_EQ(to_hex(body_of(MapState(kMapIdx))), "000000");

  MapState one(kMapIdx);
  one.insert(InternalString("a"), MapValue{QuomValue(1), 0, 7});
  const Bytes one_bytes = hex_bytes("01 0161 0302 00 01 0700000000000000 00 00");
  EXPECT_EQ(body_of(one), one_bytes);
  auto back = decode_body<MapState>(kMapIdx, one_bytes);
  ASSERT_THAT(back, IsOk());
  ASSERT_NE(back->entries().get("a"), nullptr);
  EXPECT_EQ(*back->entries().get("a"), (MapValue{QuomValue(1), 0, 7}));

  // A key whose last op deleted it.
  MapState deleted(kMapIdx);
  deleted.insert(InternalString("a"), MapValue{std::nullopt, 5, 7});
  const Bytes deleted_bytes = hex_bytes("00 01 0161 01 0700000000000000 00 05");
  EXPECT_EQ(body_of(deleted), deleted_bytes);
  auto d = decode_body<MapState>(kMapIdx, deleted_bytes);
  ASSERT_THAT(d, IsOk());
  ASSERT_NE(d->entries().get("a"), nullptr);
  EXPECT_EQ(*d->entries().get("a"), (MapValue{std::nullopt, 5, 7}));
  EXPECT_EQ(d->get_value(), QuomValue(QuomMap{}));
}

TEST(MapSnapshot, KeysInByteOrderAndRepeatedKeys) {
  // Keys "b", "a" in the value part and "ab" deleted: ids follow a, ab, b.
  const Bytes body = hex_bytes(
      "02 0162 0304 0161 0302 01 02 6162 02 0700000000000000 0900000000000000 00 01 01 02 00 03");
  auto m = decode_body<MapState>(kMapIdx, body);
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(*m->entries().get("a"), (MapValue{QuomValue(1), 1, 7}));
  EXPECT_EQ(*m->entries().get("ab"), (MapValue{std::nullopt, 2, 9}));
  EXPECT_EQ(*m->entries().get("b"), (MapValue{QuomValue(2), 3, 7}));

  // The value part names "a" twice; the second value stands.
  auto twice = decode_body<MapState>(
      kMapIdx, hex_bytes("02 0161 0302 0161 0304 00 01 0700000000000000 00 00"));
  ASSERT_THAT(twice, IsOk());
  EXPECT_EQ(*twice->get("a"), QuomValue(2));

  // "a" both in the value part and among the deleted keys: one deleted key, one id row.
  auto both =
      decode_body<MapState>(kMapIdx, hex_bytes("01 0161 0302 01 0161 01 0700000000000000 00 05"));
  ASSERT_THAT(both, IsOk());
  EXPECT_EQ(*both->entries().get("a"), (MapValue{std::nullopt, 5, 7}));
  EXPECT_EQ(both->get_value(), QuomValue(QuomMap{}));
  // A second id row for it is a fault: the rows are one per key of the union.
  EXPECT_THAT(decode_body<MapState>(
                  kMapIdx, hex_bytes("01 0161 0302 01 0161 01 0700000000000000 00 05 00 05")),
              IsErr(decode_error("Decode map state failed")));
}

TEST(MapSnapshot, Faults) {
  const std::string peer7 = "01 0700000000000000";
  struct Case {
    std::string_view name;
    std::string hex;
    std::string message;
  };
  const Case kCases[] = {
      {"extra byte", "01 0161 0302 00 " + peer7 + " 00 00 00", "Decode map state failed"},
      {"lamport 2^32", "01 0161 0302 00 " + peer7 + " 00 8080808010",
       "Decode map state failed: lamport overflow"},
      {"lamport 2^31", "01 0161 0302 00 " + peer7 + " 00 8080808008",
       "Decode map state failed: lamport overflow"},
      {"peer index 1 of 1", "01 0161 0302 00 " + peer7 + " 01 00",
       "Decode map state failed: peer index out of range"},
      {"ids missing", "01 0161 0302 00 " + peer7, "Decode map state failed: invalid integer"},
      {"lamport cut", "01 0161 0302 00 " + peer7 + " 00 80",
       "Decode map state failed: invalid integer"},
      {"deleted key not UTF-8", "00 01 01ff 00", "Decode map keys_with_none_value failed"},
      {"deleted keys missing", "00", "Decode map keys_with_none_value failed"},
      {"peer table cut", "00 00 01 07", "Decode map state failed: truncated peer table"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode_body<MapState>(kMapIdx, hex_bytes(c.hex)), IsErr(decode_error(c.message)));
  }
}

TEST(ListSnapshot, GoldenBodies) {
  const Bytes empty = hex_bytes("00 00 01 03 00 00 00");
  EXPECT_EQ(body_of(ListState(kListIdx)), empty);
  auto e = decode_body<ListState>(kListIdx, empty);
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->len(), 0u);

  ListState one(kListIdx);
  one.insert(0, QuomValue(), IdFull{7, 0, 0});
  const Bytes one_bytes = hex_bytes("01 00 01 0700000000000000 01 03 020100 020100 020100");
  EXPECT_EQ(body_of(one), one_bytes);
  auto back = decode_body<ListState>(kListIdx, one_bytes);
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->len(), 1u);
  EXPECT_EQ(*back->get(0), (Elem{QuomValue(), IdFull{7, 0, 0}}));
}

TEST(ListSnapshot, ChildContainerIsKnownAtItsPosition) {
  const ContainerID child = ContainerID::new_normal(ID{3, 4}, ContainerType::Text);
  ListState list(kListIdx);
  for (int i = 0; i < 6; ++i) {
    list.insert(static_cast<size_t>(i), i == 4 ? QuomValue(child) : QuomValue(i),
                IdFull{7, static_cast<Lamport>(10 + i), i});
  }
  auto back = decode_body<ListState>(kListIdx, body_of(list));
  ASSERT_THAT(back, IsOk());
  EXPECT_TRUE(back->contains_child(child));
  EXPECT_EQ(back->get_child_container_index(child), 4u);
  EXPECT_EQ(body_of(*back), body_of(list));
}

TEST(ListSnapshot, Faults) {
  const std::string peer7 = "01 0700000000000000";
  const std::string table = "invalid id table: ";
  const std::string shape(decode_failure_text(DecodeFailure::kShape));
  struct Case {
    std::string_view name;
    std::string hex;
    std::string message;
  };
  const Case kCases[] = {
      // Two rows: peer 0, counters 0 and 1, deltas 0.
      {"three values, two rows", "03 00 00 00 " + peer7 + " 01 03 020400 03030002 020400",
       "id/value length mismatch"},
      {"one row too many", "01 00 " + peer7 + " 01 03 020400 03030002 020400",
       "id/value length mismatch"},
      // A billion rows in two bytes: refused without building them.
      {"a billion rows", "01 00 " + peer7 + " 01 03 0680a8d6b90700 0680a8d6b90700 0680a8d6b90700",
       "id/value length mismatch"},
      {"counter -1", "01 00 " + peer7 + " 01 03 020100 020101 020100", "negative counter"},
      {"peer index 1 of 1", "01 00 " + peer7 + " 01 03 020102 020100 020100",
       "peer index out of range"},
      {"lamport overflow", "01 00 " + peer7 + " 01 03 020100 0601feffffff0f 020102",
       "lamport overflow"},
      {"field count 0", "00 00 00", table + "compact decoding error: " + shape},
      {"two columns", "00 00 01 02 00 00", table + "compact decoding error: " + shape},
      {"column longer than the rest", "00 00 01 03 05",
       table + "compact decoding error: Hit the end of buffer, expected more data"},
      // A zero run header after the rows is still checked, and reads as the custom error.
      {"zero header past the rows", "01 00 " + peer7 + " 01 03 03010000 020100 020100",
       table + "compact decoding error: " + shape},
      {"peer table overflow", "00 ffffffffffffffff3f", "peer table byte length overflow"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(decode_body<ListState>(kListIdx, hex_bytes(c.hex)),
                IsErr(decode_error("Decode list state failed: " + c.message)));
  }
}

// Random states of both kinds, with tombstones and child containers, through whole entries.
struct RoundTrip : ::testing::Test {
  SharedArena arena;
  ContainerIdx map_idx = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  ContainerIdx list_idx =
      arena.register_container(ContainerID::new_normal(ID{5, 6}, ContainerType::List));

  RoundTrip() { arena.set_parent(list_idx, map_idx); }

  static QuomValue random_value(std::mt19937& rng) {
    switch (rng() % 7) {
      case 0:
        return QuomValue();
      case 1:
        return QuomValue(static_cast<int64_t>(rng()) - (1 << 30));
      case 2:
        return QuomValue(std::string(rng() % 5, 'x'));
      case 3:
        return QuomValue(QuomList{QuomValue(rng() % 2 == 0), QuomValue(0.5)});
      case 4:
        return QuomValue(QuomMap{{"k", QuomValue(Bytes{1, 2})}});
      case 5:
        return QuomValue(ContainerID::new_normal(ID{rng() % 3, static_cast<Counter>(rng() % 100)},
                                                 ContainerType::Map));
      default:
        return QuomValue(1.25);
    }
  }

  MapState random_map(std::mt19937& rng) const {
    MapState m(map_idx);
    const size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      std::optional<QuomValue> v;
      if (rng() % 4 != 0) v = random_value(rng);
      m.insert(InternalString("key" + std::to_string(rng() % 20)),
               MapValue{v, static_cast<Lamport>(rng() % 1000), rng() % 4});
    }
    return m;
  }

  ListState random_list(std::mt19937& rng) const {
    ListState l(list_idx);
    const size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      const auto counter = static_cast<Counter>(rng() % 1000);
      l.insert(rng() % (l.len() + 1), random_value(rng),
               IdFull{rng() % 4, static_cast<Lamport>(counter + rng() % 50), counter});
    }
    return l;
  }

  // Encode, read back in stages, encode again.
  template <class S>
  void check(S state, ContainerIdx idx) {
    ContainerWrapper w =
        ContainerWrapper::from_state(State(std::make_unique<S>(std::move(state))), arena);
    const Bytes once = w.encode();
    auto read = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(once));
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->kind(), idx.get_type());
    EXPECT_EQ(read->parent(), w.parent());
    EXPECT_EQ(read->depth(), w.depth());
    ASSERT_THAT(read->decode_state(idx, StateDecodeContext{arena, {}, 1}), IsOk());
    EXPECT_EQ(read->encode(), once);
    // Cut and flipped entries are refused or read; never more.
    for (size_t cut = 0; cut < once.size(); ++cut) {
      auto part = ContainerWrapper::try_new_from_bytes(
          kv::SharedBytes(Bytes(once.begin(), once.begin() + static_cast<std::ptrdiff_t>(cut))));
      if (part.ok()) (void)part->decode_state(idx, StateDecodeContext{arena, {}, 1});
    }
    for (size_t bit = 0; bit < once.size() * 8; ++bit) {
      Bytes flipped = once;
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      auto part = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(std::move(flipped)));
      if (part.ok() && part->kind() == idx.get_type()) {
        (void)part->decode_state(idx, StateDecodeContext{arena, {}, 1});
      }
    }
  }
};

TEST_F(RoundTrip, RandomMapAndListStatesAreByteIdentical) {
  std::mt19937 rng(42);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    check(random_map(rng), map_idx);
    check(random_list(rng), list_idx);
  }
}

}  // namespace map_list_snapshot_test_local
}  // namespace
}  // namespace quom
