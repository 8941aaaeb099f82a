// The stored body of text states: the bytes of the format, every fault the reader names, round
// trips of edited texts with marks and open styles, damaged bodies, and a text entry through a
// store export and import.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/richtext_state_snapshot.h"
#include "quom-internal/state/tests/richtext_test_model.h"
#include "quom-internal/state/tests/snapshot_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace richtext_snapshot_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext::RichtextStateLoader;
using richtext::TextChunk;
using state_test::body_of;
using state_test::hex;
using Snapshot = FastStateSnapshot<RichtextContainerState>;

constexpr PeerID kPeer = 7;

QuomError error(std::string text) {
  return QuomError::DecodeError{std::move(text)};
}
QuomError failed(std::string what) {
  return error("Decode richtext state failed: " + std::move(what));
}
// An EncodedText error as decode_snapshot_fast reports it.
QuomError invalid_spans(std::string inner) {
  return failed("invalid spans: Decode error: (" + std::move(inner) + ")");
}

std::string custom_text() {
  return std::string(decode_failure_text(DecodeFailure::kShape));
}

// A document with one text container.
struct TextDoc {
  state_test::TestDoc doc;
  ContainerIdx idx = doc.root("text", ContainerType::Text);
  Configure config;

  StateDecodeContext ctx(bool check_only = false) const {
    StateDecodeContext c{doc.doc->arena, config, 1};
    c.check_only = check_only;
    return c;
  }
  RichtextContainerState state(RichtextStateLoader loader = {}) const {
    return RichtextContainerState(idx, config.text_style_config, std::move(loader));
  }
  RichtextStateChunk chunk(std::string_view text, IdFull id) const {
    return RichtextStateChunk{TextChunk(doc.doc->arena.alloc_str_with_slice(text).slice, id)};
  }
  Result<RichtextContainerState, QuomError> decode(BytesView body, bool check_only = false) const {
    auto [value, used] = QUOM_TRY(Snapshot::decode_value(body));
    return Snapshot::decode_snapshot_fast(idx, value.to_quom_value(), body.subspan(used),
                                          ctx(check_only));
  }
};

std::string value_of(const RichtextContainerState& s) {
  return std::string(s.get_value().get_if<QuomStringValue>()->str());
}

// Every chunk in rope order, built or not.
std::vector<std::string> chunks_of(const RichtextContainerState& s) {
  std::vector<std::string> out;
  if (const RichtextStateLoader* loader = s.loader()) {
    for (const RichtextStateChunk& c : loader->elements) out.push_back(debug_string(c));
  } else {
    for (const RichtextStateChunk& c : s.built_rope()->tree()) out.push_back(debug_string(c));
  }
  return out;
}

// Expects two texts to hold the same chunks, styles and lengths.
void expect_same_text(RichtextContainerState& a, RichtextContainerState& b) {
  EXPECT_EQ(chunks_of(a), chunks_of(b));
  EXPECT_EQ(a.get_value(), b.get_value());
  EXPECT_EQ(a.len_entity(), b.len_entity());
  // Item by item the diffs may differ where text sits in the arena differently.
  EXPECT_EQ(state_test::styled_text_of(a), state_test::styled_text_of(b));
}

// A body written field by field from the given parts.
struct Body {
  Body(std::string text, std::vector<PeerID> peers, std::vector<EncodedTextSpan> spans,
       std::vector<std::string_view> keys = {}, std::vector<EncodedMark> marks = {})
      : text(std::move(text)),
        peers(std::move(peers)),
        spans(std::move(spans)),
        keys(std::move(keys)),
        marks(std::move(marks)) {}

  std::string text;
  std::vector<PeerID> peers;
  std::vector<EncodedTextSpan> spans;
  std::vector<std::string_view> keys;
  std::vector<EncodedMark> marks;

  Bytes bytes() const {
    ByteWriter w;
    w.str(text);
    write_peer_table(w, peers);
    EncodedText::SpanWriter writer;
    for (const EncodedTextSpan& s : spans) EncodedText::push_span(writer, s);
    EncodedText::encode(std::move(writer), keys, marks, w);
    return w.take();
  }
};

EncodedMark bold_mark(uint64_t key = 0) {
  return {key, QuomValue(true), 0x84};
}

TEST(RichtextSnapshot, EmptyText) {
  TextDoc t;
  const Bytes bytes = hex("00 | 00 | 03 | 04 00 00 00 00 | 00 | 00");
  EXPECT_EQ(body_of(t.state()), bytes);
  auto back = t.decode(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->len_entity(), 0u);
  EXPECT_EQ(value_of(*back), "");
}

// "ab" with a style of peer 7, counter 2, Lamport 3 over "a": spans start {0, 2, 1, 0},
// "a" {0, 0, 0, 1}, end {0, 3, 1, -1}, "b" {0, 4, 0, 1}.
TEST(RichtextSnapshot, TwoCharactersOneStyled) {
  TextDoc t;
  const SharedStyleOp bold = SharedStyleOp::make(StyleOp{
      3, kPeer, 2, InternalString("bold"), QuomValue(true), TextStyleInfoFlag::from_byte(0x84)});
  RichtextStateLoader loader;
  loader.push(RichtextStateChunk::anchor(bold, AnchorType::kStart));
  loader.push(t.chunk("a", IdFull{kPeer, 0, 0}));
  loader.push(RichtextStateChunk::anchor(bold, AnchorType::kEnd));
  loader.push(t.chunk("b", IdFull{kPeer, 4, 4}));
  RichtextContainerState state = t.state(std::move(loader));
  const Bytes bytes =
      hex("02 61 62 | 01 07 00 00 00 00 00 00 00 | 03 | 04"
          " 02 08 00"           // peer indexes 0 0 0 0: one run of difference 0
          " 05 07 04 03 06 02"  // counters 2 0 3 4: differences 2 -2 3 1
          " 05 07 02 01 02 01"  // Lamport differences 1 0 1 0: differences 1 -1 1 -1
          " 05 07 00 02 03 04"  // lengths 0 1 -1 1: differences 0 1 -2 2
          " | 01 04 62 6f 6c 64 | 01 03 00 01 01 84");
  EXPECT_EQ(body_of(state), bytes);
  state.rope();
  EXPECT_EQ(body_of(state), bytes) << "a built rope writes the same body";

  auto back = t.decode(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_FALSE(back->is_built());
  expect_same_text(*back, state);
  const state_test::StyledText want = {{"a", {{"bold", true}}}, {"b", {}}};
  EXPECT_EQ(state_test::styled_text_of(*back), want);
}

TEST(RichtextSnapshot, RefusesFaultyBodies) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    Body body;
    QuomError want;
  };
  const std::vector<Case> cases = {
      {"span longer than the text left",
       {"ab", {kPeer}, {{0, 0, 0, 3}}},
       failed("text span exceeds value length")},
      {"end without its start", {"", {kPeer}, {{0, 1, 0, -1}}}, failed("unmatched style end")},
      {"end of another peer's start",
       {"", {kPeer, 8}, {{0, 0, 0, 0}, {1, 1, 0, -1}}, {"b"}, {bold_mark()}},
       failed("unmatched style end")},
      {"end of counter 0", {"", {kPeer}, {{0, 0, 0, -1}}}, failed("unmatched style end")},
      {"start without a mark", {"", {kPeer}, {{0, 0, 0, 0}}}, failed("missing style mark")},
      {"key index past the keys",
       {"", {kPeer}, {{0, 0, 0, 0}}, {"b"}, {bold_mark(1)}},
       failed("style key index out of range")},
      {"length below -1", {"", {kPeer}, {{0, 0, 0, -2}}}, failed("invalid text span length")},
      {"text left over", {"ab", {kPeer}, {{0, 0, 0, 1}}}, failed("text value not fully covered")},
      {"mark left over", {"", {kPeer}, {}, {"b"}, {bold_mark()}}, failed("unused style mark")},
      {"peer index past the table",
       {"a", {kPeer}, {{1, 0, 0, 1}}},
       failed("peer index out of range")},
      {"negative counter", {"a", {kPeer}, {{0, -1, 1, 1}}}, failed("negative counter")},
      {"Lamport past 2^31 - 1", {"a", {kPeer}, {{0, max, 1, 1}}}, failed("lamport overflow")},
      {"negative Lamport", {"a", {kPeer}, {{0, 5, -6, 1}}}, failed("negative lamport")},
      {"counters of the run pass 2^31 - 1",
       {"ab", {kPeer}, {{0, max - 1, 0, 2}}},
       failed("counter overflow")},
      {"mark value of tag 9",
       {"", {kPeer}, {{0, 0, 0, 0}}, {"b"}, {bold_mark()}},
       invalid_spans("Decode snapshot value failed: " + custom_text())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDoc t;
    Bytes bytes = c.body.bytes();
    if (std::string_view(c.name) == "mark value of tag 9") {
      bytes[bytes.size() - 3] = 0x09;  // the value's tag, before its payload and the flags
    }
    const ArenaExtent before = t.doc.doc->arena.extent();
    EXPECT_THAT(t.decode(bytes), IsErr(c.want));
    EXPECT_THAT(t.decode(bytes, true), IsErr(c.want)) << "checking alone";
    EXPECT_EQ(t.doc.doc->arena.extent(), before) << "nothing reached the arena";
  }

  // The counter after a run must fit: the last character may have 2^31 - 2.
  TextDoc t;
  EXPECT_THAT(t.decode(Body{"ab", {kPeer}, {{0, max - 2, 0, 2}}}.bytes()), IsOk());
}

// The framing of the fields, read by EncodedText::decode and reported inside "invalid spans".
TEST(RichtextSnapshot, RefusesFaultyFields) {
  const std::string hit_end(decode_failure_text(DecodeFailure::kUnexpectedEnd));
  struct Case {
    const char* name;
    const char* fields;  // after the empty text and the empty peer table
    std::string want;
  };
  const std::vector<Case> cases = {
      {"field count 4", "04 | 04 00 00 00 00 | 00 | 00",
       "Decode richtext fields failed: invalid field count"},
      {"no field count", "", "Decode richtext fields failed: invalid field count"},
      {"trailing byte", "03 | 04 00 00 00 00 | 00 | 00 | 00",
       "Decode richtext fields failed: trailing bytes"},
      {"three span columns", "03 | 03 00 00 00 | 00 | 00",
       "Decode richtext fields failed: " + custom_text()},
      {"column longer than the bytes", "03 | 04 00 00 00 05 00",
       "Decode richtext fields failed: " + hit_end},
      {"zero run header in a column", "03 | 04 00 00 00 02 00 00 | 00 | 00",
       "Decode richtext fields failed: " + custom_text()},
      {"column sum past 32 bits", "03 | 04 00 00 00 07 02 80 80 80 80 10 00 | 00 | 00",
       "Decode richtext fields failed: " + custom_text()},
      {"no keys", "03 | 04 00 00 00 00", "Decode richtext fields failed: " + hit_end},
      {"key not UTF-8", "03 | 04 00 00 00 00 | 01 01 ff | 00",
       "Decode richtext fields failed: " +
           std::string(decode_failure_text(DecodeFailure::kBadText))},
      {"mark field count 2", "03 | 04 00 00 00 00 | 00 | 01 02 00 01 01 84",
       "Decode richtext mark failed: invalid field count"},
      {"mark without flags", "03 | 04 00 00 00 00 | 00 | 01 03 00 01 01",
       "Decode richtext fields failed: " + hit_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes fields = hex(c.fields);
    EXPECT_THAT(EncodedText::decode(fields), IsErr(error(c.want)));
    TextDoc t;
    Bytes body = hex("00 00");
    body.insert(body.end(), fields.begin(), fields.end());
    EXPECT_THAT(t.decode(body), IsErr(invalid_spans(c.want)));
  }

  // A column fault comes before a fault of the keys.
  EXPECT_THAT(EncodedText::decode(hex("03 | 04 00 00 00 02 00 00 | 01 01 ff | 00")),
              IsErr(error("Decode richtext fields failed: " + custom_text())));
  // Columns beyond the four are not skipped: their bytes are read as what follows.
  EXPECT_THAT(EncodedText::decode(hex("03 | 05 00 00 00 00 00 | 00 | 00")),
              IsErr(error("Decode richtext fields failed: trailing bytes")));
}

TEST(RichtextSnapshot, ValueStage) {
  EXPECT_THAT(Snapshot::decode_value(hex("02 ff fe | 00 03 04 00 00 00 00 00 00")),
              IsErr(error("Decode list value failed")));
  EXPECT_THAT(Snapshot::decode_value(hex("05 61")), IsErr(error("Decode list value failed")));
  auto value = Snapshot::decode_value(hex("04 61 c3 a9 21 | 00"));
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(value->second, 5u);
  EXPECT_EQ(value->first.as_text()->unicode_len, 3u);
}

// Two starts with one id: the second takes the first one's place among the open styles, so one
// end closes it and the first stays open.
TEST(RichtextSnapshot, RepeatedStartIsReplaced) {
  TextDoc t;
  Body body{"ab",
            {kPeer},
            {{0, 10, 0, 0}, {0, 0, 0, 1}, {0, 10, 0, 0}, {0, 1, 0, 1}, {0, 11, 0, -1}},
            {"bold", "link"},
            {bold_mark(0), {1, QuomValue("u"), 0x80}}};
  const Bytes bytes = body.bytes();
  auto back = t.decode(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->len_entity(), 5u);
  const RichtextStateLoader* loader = back->loader();
  ASSERT_NE(loader, nullptr);
  ASSERT_EQ(loader->style_ranges.size(), 1u);
  EXPECT_EQ(loader->style_ranges[0].first->key, "link");
  EXPECT_EQ(loader->style_ranges[0].second, (std::pair<size_t, size_t>{2, 5}));
  const state_test::StyledText want = {{"a", {}}, {"b", {{"link", "u"}}}};
  EXPECT_EQ(state_test::styled_text_of(*back), want);
  EXPECT_EQ(body_of(*back), bytes);
}

// Local ops through the transaction's conversion, with ids of one peer.
class LocalOps {
 public:
  LocalOps(const TextDoc& t, PeerID peer, Counter first) : t_(t), peer_(peer), counter_(first) {}

  void insert(RichtextContainerState& s, size_t pos, const std::string& text) {
    const auto n = static_cast<uint32_t>(state_test::scalars(text).size());
    apply(s, RawListOp::Insert{RawListOp::Insert::Text{text, n}, pos}, n);
  }
  void erase(RichtextContainerState& s, size_t pos, size_t n) {
    apply(s,
          DeleteSpanWithId{ID{peer_, 0},
                           DeleteSpan{static_cast<int64_t>(pos), static_cast<int64_t>(n)}},
          n);
  }
  SharedStyleOp mark(RichtextContainerState& s, size_t start, size_t end, const std::string& key,
                     QuomValue value) {
    const TextStyleInfoFlag info = TextStyleInfoFlag::from_byte(key == "link" ? 0x80 : 0x84);
    const SharedStyleOp op =
        SharedStyleOp::make(StyleOp{lamport_, peer_, counter_, InternalString(key), value, info});
    apply(s,
          RawListOp::StyleStart{static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                                InternalString(key), std::move(value), info},
          1);
    apply(s, RawListOp::StyleEnd{}, 1);
    return op;
  }

 private:
  void apply(RichtextContainerState& s, RawListOp content, size_t atoms) {
    const RawOp raw = state_test::raw_op(t_.idx, ID{peer_, counter_}, lamport_, content);
    const Op op =
        inner_convert_op(t_.doc.doc->arena, RawOpContent(std::move(content)), counter_, t_.idx);
    EXPECT_THAT(s.apply_local_op(raw, op), IsOk());
    counter_ += static_cast<Counter>(atoms);
    lamport_ += static_cast<Lamport>(atoms) + 3;
  }

  const TextDoc& t_;
  PeerID peer_;
  Counter counter_;
  Lamport lamport_ = 0;
};

// Deletes `n` characters from `pos` (event units), leaving the anchors, as the handles do.
void erase_text(LocalOps& ops, RichtextContainerState& s, size_t pos, size_t n) {
  const auto ranges = s.rope().get_text_entity_ranges(pos, n, richtext::PosType::kEvent);
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    ops.erase(s, it->entity_start, it->entity_end - it->entity_start);
  }
}

// A random editing sequence of three peers: typing, deleting text, marks, and now and then the
// removal of a style's end anchor alone, which leaves the style open.
void random_edits(const TextDoc& t, RichtextContainerState& s, std::mt19937& rng, int steps) {
  static const std::vector<std::string> pieces = {"a", "bc", "é", "😀", "xyz", "ñö", "long text"};
  static const std::vector<std::string> keys = {"bold", "link", "comment:1"};
  static const std::vector<QuomValue> values = {QuomValue(true), QuomValue("u"), QuomValue(),
                                                QuomValue(QuomMap{{"id", QuomValue(4)}})};
  std::vector<LocalOps> peers = {LocalOps(t, 1, 0), LocalOps(t, 2, 100), LocalOps(t, 3, 5000)};
  for (int step = 0; step < steps; ++step) {
    LocalOps& ops = peers[rng() % peers.size()];
    const size_t len = s.len_entity();
    const uint32_t kind = rng() % 10;
    if (len == 0 || kind < 5) {
      ops.insert(s, rng() % (len + 1), pieces[rng() % pieces.size()]);
    } else if (kind < 7) {
      // Text only, as the handles delete.
      const size_t chars = s.rope().len_event();
      if (chars == 0) continue;
      const size_t pos = rng() % chars;
      erase_text(ops, s, pos, 1 + rng() % std::min<size_t>(4, chars - pos));
    } else if (kind < 9) {
      size_t start = rng() % (len + 1);
      size_t end = rng() % (len + 1);
      if (start > end) std::swap(start, end);
      ops.mark(s, start, end, keys[rng() % keys.size()], values[rng() % values.size()]);
    } else {
      size_t at = 0;
      for (const RichtextStateChunk& c : s.rope().tree()) {
        const richtext::StyleAnchor* a = c.as_anchor();
        if (a != nullptr && a->anchor_type == AnchorType::kEnd && rng() % 3 == 0) {
          ops.erase(s, at, 1);
          break;
        }
        at += c.entity_len();
      }
    }
  }
}

TEST(RichtextSnapshot, RandomTextsRoundTrip) {
  size_t open = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TextDoc t;
    RichtextContainerState s = t.state();
    random_edits(t, s, rng, 300);
    const Bytes once = body_of(s);
    auto back = t.decode(once);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(body_of(*back), once) << "unbuilt";
    open += back->loader()->has_open_starts();
    expect_same_text(*back, s);
    EXPECT_EQ(body_of(*back), once) << "built";
    back->rope().check();
    EXPECT_THAT(t.decode(once, true), IsOk());
  }
  EXPECT_GT(open, 0u) << "some texts keep styles open";
}

// Touches a decoded text the way later edits would; none of it may stop the process.
void exercise(const TextDoc& t, RichtextContainerState& s) {
  (void)s.get_value();
  (void)s.to_diff();
  s.rope().check();
  LocalOps ops(t, 9, 1 << 20);
  const size_t len = s.len_entity();
  ops.insert(s, len / 2, "x");
  ops.insert(s, 0, "yz");
  ops.insert(s, s.len_entity(), "w");
  ops.mark(s, 1, s.len_entity() - 1, "bold", QuomValue(true));
  erase_text(ops, s, 0, 2);
  erase_text(ops, s, s.rope().len_event() - 1, 1);
  s.rope().check();
  const Bytes again = body_of(s);
  auto back = t.decode(again);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(body_of(*back), again);
}

// Cut and bit-flipped bodies decode to an error, or to a text that later edits handle.
TEST(RichtextSnapshot, DamagedBodiesNeverBreakTheState) {
  std::mt19937 rng(11);
  TextDoc t;
  RichtextContainerState s = t.state();
  random_edits(t, s, rng, 40);
  const Bytes body = body_of(s);
  ASSERT_GT(body.size(), 100u);
  size_t decoded = 0;
  auto check = [&](BytesView damaged) {
    auto full = t.decode(damaged);
    auto checked = t.decode(damaged, true);
    EXPECT_EQ(full.ok(), checked.ok());
    if (!full.ok()) {
      EXPECT_EQ(full.error(), checked.error());
      return;
    }
    ++decoded;
    exercise(t, *full);
  };
  state_test::for_each_damaged(body, check);
  EXPECT_GT(decoded, 0u);
}

TEST(RichtextSnapshot, WholeEntryThroughTheWrapper) {
  std::mt19937 rng(5);
  TextDoc t;
  auto s = std::make_unique<RichtextContainerState>(t.state());
  random_edits(t, *s, rng, 60);
  const std::string text = value_of(*s);
  ContainerWrapper w = ContainerWrapper::from_state(State(std::move(s)), t.doc.doc->arena);
  const Bytes entry = w.encode();
  EXPECT_EQ(entry[0], 0x02) << "the text kind";

  auto lazy = ContainerWrapper::try_new_from_bytes(kv::SharedBytes(entry));
  ASSERT_THAT(lazy, IsOk());
  ASSERT_THAT(lazy->decode_value(t.idx, t.ctx()), IsOk());
  EXPECT_EQ(lazy->lazy()->value->to_quom_value(), QuomValue(text));
  ASSERT_THAT(lazy->decode_state(t.idx, t.ctx(true)), IsOk());
  EXPECT_EQ(lazy->state(), nullptr) << "checking leaves the entry lazy";
  ASSERT_THAT(lazy->decode_state(t.idx, t.ctx()), IsOk());
  ASSERT_NE(lazy->state(), nullptr);
  EXPECT_EQ(lazy->state()->as<RichtextContainerState>()->get_value(), QuomValue(text));
  EXPECT_EQ(lazy->encode(), entry);
}

// A text edited by three peers, stored under its id in a store, exported, imported into a fresh
// store and document, decoded, and edited further on both sides.
TEST(RichtextSnapshot, TextSurvivesAStoreExportAndImport) {
  std::mt19937 rng(21);
  TextDoc t;
  auto original = std::make_unique<RichtextContainerState>(t.state());
  random_edits(t, *original, rng, 500);
  RichtextContainerState* live = original.get();
  ContainerWrapper entry =
      ContainerWrapper::from_state(State(std::move(original)), t.doc.doc->arena);
  const Bytes bytes = entry.encode();
  const ContainerID id = *t.doc.doc->arena.idx_to_id(t.idx);

  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_THAT(kv.insert(id.to_bytes(), kv::SharedBytes(bytes)), IsOk());
  KvWrapper fresh = KvWrapper::new_mem();
  ASSERT_TRUE(fresh.import(kv.export_all()).ok());
  const std::optional<kv::SharedBytes> stored = fresh.get(id.to_bytes());
  ASSERT_TRUE(stored.has_value());

  TextDoc other;  // the importing document, with its own arena
  ASSERT_EQ(other.idx, t.idx);
  auto read = ContainerWrapper::try_new_from_bytes(*stored);
  ASSERT_THAT(read, IsOk());
  ASSERT_THAT(read->decode_state(other.idx, other.ctx()), IsOk());
  RichtextContainerState& copy = *read->state()->as<RichtextContainerState>();
  expect_same_text(copy, *live);
  EXPECT_EQ(read->encode(), bytes);

  // The same further edits on both copies, each in its own document.
  std::mt19937 rng_a(99);
  std::mt19937 rng_b(99);
  random_edits(t, *live, rng_a, 200);
  random_edits(other, copy, rng_b, 200);
  EXPECT_EQ(state_test::styled_text_of(copy), state_test::styled_text_of(*live));
  expect_same_text(copy, *live);
  EXPECT_EQ(read->encode(), entry.encode());
}

}  // namespace richtext_snapshot_test_local
}  // namespace
}  // namespace quom
