// The stored entry's header, value parts and shared readers, against the bytes of the format.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"

namespace quom {
namespace {
namespace entry_format_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

QuomError decode_error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}

kv::SharedBytes shared(std::string_view hex) {
  return kv::SharedBytes(hex_bytes(hex));
}

StateDecodeContext context() {
  return StateDecodeContext{};
}

TEST(EntryHeader, DecodesKindDepthAndParent) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    ContainerType kind;
    uint64_t depth;
    std::optional<ContainerID> parent;
    size_t body_offset;
  };
  const Case kCases[] = {
      {"unknown kind without parent", "09 01 00", ContainerType::Unknown(9), 1, std::nullopt, 3},
      {"root map with a body", "00 01 00 000000", ContainerType::Map, 1, std::nullopt, 3},
      // The parent's kind is in declaration order (1 = Map), the entry's as byte code (1 = List).
      {"list under a normal map", "01 02 01 01 07 04 01", ContainerType::List, 2,
       ContainerID::new_normal(ID{7, 2}, ContainerType::Map), 7},
      {"text under a root list", "02 02 01 00 01 61 02", ContainerType::Text, 2,
       ContainerID::new_root("a", ContainerType::List), 7},
      {"ten-byte depth ending 01", "04 ffffffffffffffffff01 00", ContainerType::MovableList,
       UINT64_MAX, std::nullopt, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto h = ContainerWrapper::decode_header(hex_bytes(c.hex));
    ASSERT_THAT(h, IsOk());
    EXPECT_EQ(h->kind, c.kind);
    EXPECT_EQ(h->depth, c.depth);
    EXPECT_EQ(h->parent, c.parent);
    EXPECT_EQ(h->body_offset, c.body_offset);
  }
}

TEST(EntryHeader, RefusesMalformedHeaders) {
  const std::string_view kCases[] = {
      "",                            // empty
      "00 01",                       // ends after the depth
      "00 01 02",                    // parent flag 2
      "00 ffffffffffffffffff02 00",  // depth overflows 64 bits
      "00 80",                       // depth cut
      "00 01 01 02 00 00",           // parent id of variant 2
      "00 01 01 00 05 61",           // parent id cut in its name
  };
  for (std::string_view hex : kCases) {
    SCOPED_TRACE(hex);
    EXPECT_THAT(ContainerWrapper::decode_header(hex_bytes(hex)),
                IsErr(decode_error("Decode container state failed")));
    EXPECT_THAT(ContainerWrapper::try_new_from_bytes(shared(hex)),
                IsErr(decode_error("Decode container state failed")));
  }
}

TEST(EntryValue, DecodesValuePartsPerKind) {
  // List with count 0 leaves everything after it as metadata.
  auto list = ContainerWrapper::try_new_from_bytes(shared("01 01 00 00 aa bb"));
  ASSERT_THAT(list, IsOk());
  ASSERT_THAT(list->decode_value(ContainerIdx::from_u32(0), context()), IsOk());
  EXPECT_EQ(list->lazy()->value->to_quom_value(), QuomValue(QuomList{}));
  EXPECT_EQ(list->lazy()->state_offset, 4u);

  // A text counts its scalar values and UTF-16 units: h, e-acute, l, l, o and one astral sign.
  const std::string text = "h\xC3\xA9llo\xF0\x9F\x98\x80";
  ByteWriter w;
  w.raw(hex_bytes("02 01 00"));
  w.str(text);
  w.raw(hex_bytes("ff"));
  auto t = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(w.take()));
  ASSERT_THAT(t, IsOk());
  ASSERT_THAT(t->decode_value(ContainerIdx::from_u32(0), context()), IsOk());
  const LazyDecodedValue::Text* tv = t->lazy()->value->as_text();
  ASSERT_NE(tv, nullptr);
  EXPECT_EQ(tv->value, QuomValue(text));
  EXPECT_EQ(tv->unicode_len, 6u);
  EXPECT_EQ(tv->utf16_len, 7u);
  EXPECT_EQ(t->lazy()->state_offset, 3u + 1 + text.size());

  // A map keeps the later of two equal keys; its map value is built once, and shared.
  auto m = ContainerWrapper::try_new_from_bytes(shared("00 01 00 02 0161 0302 0161 0304"));
  ASSERT_THAT(m, IsOk());
  ASSERT_THAT(m->decode_value(ContainerIdx::from_u32(0), context()), IsOk());
  const LazyDecodedValue& mv = *m->lazy()->value;
  EXPECT_EQ(mv.map_entries()->at("a"), QuomValue(2));
  EXPECT_EQ(mv.to_quom_value(), QuomValue(QuomMap{{"a", QuomValue(2)}}));
  const QuomValue built = mv.to_quom_value();
  const QuomValue again = mv.to_quom_value();
  EXPECT_TRUE(built.get_if<QuomMapValue>()->ptr_eq(*again.get_if<QuomMapValue>()));

  // An unknown kind reads nothing.
  auto u = ContainerWrapper::try_new_from_bytes(shared("09 01 00"));
  ASSERT_THAT(u, IsOk());
  ASSERT_THAT(u->decode_value(ContainerIdx::from_u32(0), context()), IsOk());
  EXPECT_EQ(u->lazy()->value->to_quom_value(), QuomValue());
}

TEST(EntryValue, ReportsValueFaults) {
  const std::string prefix = "Decode snapshot value failed: ";
  struct Case {
    std::string_view name;
    std::string_view hex;
    std::string message;
  };
  const Case kCases[] = {
      {"tag 9", "01 01 00 01 09", prefix + std::string(decode_failure_text(DecodeFailure::kShape))},
      {"bool byte 2", "01 01 00 01 01 02", prefix + "Found a bool that wasn't 0 or 1"},
      // The declared length is ~2^63: refused before anything is reserved.
      {"binary longer than the rest", "01 01 00 01 08 ffffffffffffffff7f 00",
       prefix + "Hit the end of buffer, expected more data"},
      {"map key not UTF-8", "00 01 00 01 01 ff 00", prefix + "Tried to parse invalid utf-8"},
      {"map value cut", "00 01 00 01 0161", prefix + "Hit the end of buffer, expected more data"},
      {"text not UTF-8", "02 01 00 02 c3 28", "Decode list value failed"},
      {"text shorter than its length", "02 01 00 05 61", "Decode list value failed"},
      {"text without length", "02 01 00", "Decode list value failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto w = ContainerWrapper::try_new_from_bytes(shared(c.hex));
    ASSERT_THAT(w, IsOk());
    EXPECT_THAT(w->decode_value(ContainerIdx::from_u32(0), context()),
                IsErr(decode_error(c.message)));
    EXPECT_FALSE(w->lazy()->value.has_value());
  }
}

TEST(EntryReaders, PeerTable) {
  const std::string ctx = "C";
  const Bytes table = hex_bytes("02 0700000000000000 0900000000000000 aa");
  auto ok = decode_peer_table(table, ctx);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->first, (std::vector<PeerID>{7, 9}));
  EXPECT_EQ(to_hex(ok->second), "aa");

  ByteWriter huge;
  huge.varint_u64(uint64_t{1} << 61);
  struct Case {
    Bytes bytes;
    std::string message;
  };
  const Case kCases[] = {
      {{}, "C: invalid peer table length"},
      {hex_bytes("80"), "C: invalid peer table length"},
      {hex_bytes("ffffffffffffffffff02"), "C: invalid peer table length"},
      {huge.bytes(), "C: peer table byte length overflow"},
      {hex_bytes("01 07000000000000"), "C: truncated peer table"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(decode_peer_table(c.bytes, ctx), IsErr(decode_error(c.message)));
  }
}

TEST(EntryReaders, LamportFromDelta) {
  EXPECT_THAT(decode_lamport_from_delta(5, -5, "C"), IsOkAndHolds(Lamport{0}));
  EXPECT_THAT(decode_lamport_from_delta(2'147'483'646, 1, "C"), IsOkAndHolds(Lamport{2147483647}));
  EXPECT_THAT(decode_lamport_from_delta(5, -6, "C"), IsErr(decode_error("C: negative lamport")));
  EXPECT_THAT(decode_lamport_from_delta(2'147'483'647, 1, "C"),
              IsErr(decode_error("C: lamport overflow")));
  EXPECT_THAT(decode_lamport_from_delta(-1, 3, "C"), IsErr(decode_error("C: negative counter")));
}

TEST(EntryReaders, StateLeb) {
  const Bytes bytes = hex_bytes("ffffffffffffffffff01 07");
  auto v = read_state_leb_u64(bytes);
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(v->first, UINT64_MAX);
  EXPECT_EQ(to_hex(v->second), "07");
  for (std::string_view hex : {"", "80", "ffffffffffffffffff02"}) {
    EXPECT_THAT(read_state_leb_u64(hex_bytes(hex)),
                IsErr(decode_error("Decode map state failed: invalid integer")));
  }
}

TEST(StateTexts, ColumnarDisplays) {
  // A zero run header met by a row iterator.
  const Bytes column = hex_bytes("01 01 01 00");
  auto it = ColumnRecordIter<DeltaRleColumn<uint64_t>>::open(column, BadRunHeader::kEndsColumn);
  ASSERT_THAT(it, IsOk());
  auto row = it->next();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(state_text::columnar_display(row.error()), "`Invalid count` during rle decoding");
  EXPECT_EQ(state_text::columnar_display(ColumnarError(DecodeFailure::kUnexpectedEnd)),
            "compact decoding error: Hit the end of buffer, expected more data");
  EXPECT_EQ(state_text::columnar_display(ColumnarError::overflow("x")), "overflow error");
}

TEST(EntryWrapper, UntouchedWrapperEncodesToItsBytes) {
  const std::string_view hex = "01 03 01 01 07 04 01 01 03 02 00 aa bb";
  auto w = ContainerWrapper::try_new_from_bytes(shared(hex));
  ASSERT_THAT(w, IsOk());
  EXPECT_TRUE(w->flushed());
  EXPECT_EQ(w->encode(), hex_bytes(hex));
  // Also once its value is read.
  ASSERT_THAT(w->decode_value(ContainerIdx::from_u32(0), context()), IsOk());
  EXPECT_EQ(w->encode(), hex_bytes(hex));
}

TEST(EntryWrapperDeathTest, LazyWrapperMustBeFlushed) {
  auto w = ContainerWrapper::try_new_from_bytes(shared("09 01 00"));
  ASSERT_THAT(w, IsOk());
  w->set_flushed(false);
  EXPECT_DEATH(w->encode(), "lazy container should be flushed");
}

// Parent links that form a cycle (received history can hold them) give no depth.
TEST(EntryWrapperDeathTest, StateNeedsAKnownDepth) {
  SharedArena arena;
  const ContainerIdx idx =
      arena.register_container(ContainerID::new_normal(ID{7, 3}, ContainerType::Map));
  const ContainerIdx other =
      arena.register_container(ContainerID::new_normal(ID{7, 4}, ContainerType::Map));
  arena.set_parent(idx, other);
  arena.set_parent(other, idx);
  ASSERT_FALSE(arena.get_depth(idx).has_value());
  EXPECT_DEATH(ContainerWrapper::from_state(State(std::make_unique<MapState>(idx)), arena),
               "InternalError: a container gets state only once its parent is known");
}

TEST(EntryWrapper, UnknownKindIsHeaderOnly) {
  SharedArena arena;
  const ContainerIdx idx =
      arena.register_container(ContainerID::new_root("u", ContainerType::Unknown(9)));
  auto w = ContainerWrapper::try_new_from_bytes(shared("09 01 00"));
  ASSERT_THAT(w, IsOk());
  ASSERT_THAT(w->decode_state(idx, context()), IsOk());
  ASSERT_NE(w->state(), nullptr);
  EXPECT_EQ(w->encode(), hex_bytes("09 01 00"));
  auto fresh = ContainerWrapper::from_state(State(UnknownState{idx}), arena);
  EXPECT_EQ(fresh.encode(), hex_bytes("09 01 00"));
  EXPECT_FALSE(fresh.flushed());
}

// Runs `f` on a thread with a 256 KiB stack.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto* arg = const_cast<std::function<void()>*>(&f);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                arg),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(EntryValue, DeepValueDecodesAndEncodesOnASmallStack) {
  constexpr size_t kDepth = 1'000'000;
  // A list entry whose one element is a list nested a million deep around a Null.
  ByteWriter w;
  w.raw(hex_bytes("01 01 00 01"));
  for (size_t i = 0; i < kDepth; ++i) w.raw(hex_bytes("05 01"));
  w.u8(0);
  w.raw(hex_bytes("00 01 03 00 00 00"));
  const Bytes entry = w.take();
  std::string outcome = "not run";
  on_small_stack([&] {
    auto wrapper = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(entry));
    if (!wrapper.ok()) {
      outcome = "header";
      return;
    }
    auto decoded = wrapper->decode_value(ContainerIdx::from_u32(0), context());
    if (!decoded.ok()) {
      outcome = to_string(decoded.error());
      return;
    }
    const QuomValue list = wrapper->lazy()->value->to_quom_value();
    ByteWriter again;
    list.get_if<QuomListValue>()->get().at(0).serialize(again);
    const bool same = again.size() == 2 * kDepth + 1 &&
                      std::memcmp(again.bytes().data(), entry.data() + 4, again.size()) == 0;
    outcome = same ? "same" : "different: " + std::to_string(again.size());
  });
  EXPECT_EQ(outcome, "same");
}

}  // namespace entry_format_test_local
}  // namespace
}  // namespace quom
