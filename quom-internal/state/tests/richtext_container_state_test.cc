#include "quom-internal/state/richtext_container_state.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/state/richtext_diff_internal.h"
#include "quom-internal/state/tests/richtext_test_model.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace richtext_container_state_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext::RichtextStateLoader;
using richtext::TextChunk;
using state_test::raw_chunk;
using state_test::StyledChar;
using state_test::StyledText;

constexpr PeerID kPeer = 7;

SharedStyleOp style(Lamport lamport, std::string_view key, QuomValue value, PeerID peer = kPeer) {
  return SharedStyleOp::make(StyleOp{lamport, peer, static_cast<Counter>(lamport),
                                     InternalString(key), std::move(value),
                                     TextStyleInfoFlag::from_byte(0x84)});
}

// A document with one text container whose text lives in the arena's string buffer.
class TextDoc {
 public:
  state_test::TestDoc doc;
  ContainerIdx idx = doc.root("text", ContainerType::Text);
  Configure config;

  RichtextContainerState state(RichtextStateLoader loader = {}) const {
    return RichtextContainerState(idx, config.text_style_config, std::move(loader));
  }

  // A text chunk over newly stored `text`, its first character with id `counter` of `peer`.
  RichtextStateChunk chunk(std::string_view text, Counter counter = 0, PeerID peer = kPeer) const {
    return RichtextStateChunk{TextChunk(doc.doc->arena.alloc_str_with_slice(text).slice,
                                        IdFull{peer, static_cast<Lamport>(counter), counter})};
  }

  // The loader of a decoded text holding `text` as one chunk.
  RichtextStateLoader loader_of(std::string_view text) const {
    RichtextStateLoader loader;
    loader.push(chunk(text, 1000));
    return loader;
  }

  ApplyContext ctx() const { return doc.ctx(DiffMode::kImport); }
};

std::string value_of(const RichtextContainerState& s) {
  return std::string(s.get_value().get_if<QuomStringValue>()->str());
}

TEST(RichtextContainerState, PlainAppendsStayInTheLoaderAndOthersBuild) {
  TextDoc t;
  RichtextContainerState s = t.state(t.loader_of("hello"));
  RichtextRawDelta append;
  append.push_retain(5).push_insert(raw_chunk(t.chunk("world!", 1)));
  ASSERT_THAT(s.validate_diff(append), IsOk());
  ASSERT_THAT(s.apply_diff(append, t.ctx()), IsOk());
  EXPECT_FALSE(s.is_built());
  EXPECT_EQ(s.loader()->elements.size(), 2u);
  EXPECT_EQ(value_of(s), "helloworld!");
  EXPECT_EQ(s.len_entity(), 11u);

  RichtextRawDelta middle;
  middle.push_retain(2).push_insert(raw_chunk(t.chunk("x", 20)));
  ASSERT_THAT(s.apply_diff(middle, t.ctx()), IsOk());
  EXPECT_TRUE(s.is_built());
  EXPECT_EQ(value_of(s), "hexlloworld!");
}

TEST(RichtextContainerState, AppendWalkGivesUpOnAnythingButTrailingText) {
  struct Case {
    std::string_view name;
    std::function<void(const TextDoc&, RichtextRawDelta&)> make;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"retain short of the end",
       [](const TextDoc& t, RichtextRawDelta& d) {
         d.push_retain(4).push_insert(raw_chunk(t.chunk("!", 30)));
       },
       "hell!o"},
      {"a deletion", [](const TextDoc&, RichtextRawDelta& d) { d.push_retain(4).push_delete(1); },
       "hell"},
      {"an anchor",
       [](const TextDoc&, RichtextRawDelta& d) {
         d.push_retain(5).push_insert(
             raw_chunk(RichtextStateChunk::anchor(style(1, "bold", true), AnchorType::kStart)));
       },
       "hello"},
      {"only retains", [](const TextDoc&, RichtextRawDelta& d) { d.push_retain(5); }, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDoc t;
    RichtextContainerState s = t.state(t.loader_of("hello"));
    RichtextRawDelta d;
    c.make(t, d);
    ASSERT_THAT(s.validate_diff(d), IsOk());
    ASSERT_THAT(s.apply_diff(d, t.ctx()), IsOk());
    EXPECT_TRUE(s.is_built());
    EXPECT_EQ(value_of(s), c.want);
  }
  // A loader that holds marks always builds.
  TextDoc t;
  RichtextStateLoader loader;
  const SharedStyleOp bold = style(1, "bold", true);
  loader.push(RichtextStateChunk::anchor(bold, AnchorType::kStart));
  loader.push(t.chunk("ab"));
  loader.push(RichtextStateChunk::anchor(bold, AnchorType::kEnd));
  RichtextContainerState s = t.state(std::move(loader));
  RichtextRawDelta d;
  d.push_retain(4).push_insert(raw_chunk(t.chunk("c", 5)));
  ASSERT_THAT(s.apply_diff(d, t.ctx()), IsOk());
  EXPECT_TRUE(s.is_built());
  EXPECT_EQ(value_of(s), "abc");
}

TEST(RichtextContainerState, ValidateDiffRefusesRetainsAndDeletesPastTheText) {
  TextDoc t;
  struct Case {
    std::string_view name;
    RichtextRawDelta diff;
    std::string_view error;  // empty: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"delete past the end", {}, "text diff deletes 4 at 3 but state only has 5"});
  cases.back().diff.push_retain(3).push_delete(4);
  cases.push_back({"retain past the end", {}, "text diff retains 6 items but state only has 5"});
  cases.back().diff.push_retain(6);
  cases.push_back({"inserted text extends the length", {}, ""});
  cases.back().diff.push_retain(3).push_insert(raw_chunk(t.chunk("ab", 1))).push_retain(2);
  cases.push_back({"delete after an insert", {}, ""});
  cases.back().diff.push_insert(raw_chunk(t.chunk("ab", 1))).push_retain(2).push_delete(3);
  cases.push_back({"anchors count one", {}, "text diff retains 8 items but state only has 6"});
  cases.back()
      .diff
      .push_insert(
          raw_chunk(RichtextStateChunk::anchor(style(1, "bold", true), AnchorType::kStart)))
      .push_retain(7);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool built : {false, true}) {
      RichtextContainerState s = t.state(t.loader_of("hello"));
      if (built) s.rope();
      if (c.error.empty()) {
        EXPECT_THAT(s.validate_diff(c.diff), IsOk());
      } else {
        EXPECT_THAT(
            s.validate_diff(c.diff),
            ::quom::testing::IsErr(QuomError(QuomError::DecodeError{std::string(c.error)})));
      }
      EXPECT_EQ(value_of(s), "hello");
      EXPECT_EQ(s.is_built(), built);
    }
  }
}

// Local ops through the transaction's conversion, in the arena's string buffer.
class LocalOps {
 public:
  explicit LocalOps(const TextDoc& t) : t_(t) {}

  Op apply(RichtextContainerState& s, RawListOp content, size_t atoms) {
    const RawOp raw = state_test::raw_op(t_.idx, ID{kPeer, counter_}, lamport_, content);
    Op op = inner_convert_op(t_.doc.doc->arena, RawOpContent(std::move(content)), counter_, t_.idx);
    EXPECT_THAT(s.apply_local_op(raw, op), IsOk());
    counter_ += static_cast<Counter>(atoms);
    lamport_ += static_cast<Lamport>(atoms);
    return op;
  }
  // Returns the inserted text as the chunk a diff carries.
  RichtextStateChunk insert(RichtextContainerState& s, size_t pos, std::string text) {
    const auto n = static_cast<uint32_t>(state_test::scalars(text).size());
    const IdFull id{kPeer, lamport_, counter_};
    const Op op = apply(s, RawListOp::Insert{RawListOp::Insert::Text{std::move(text), n}, pos}, n);
    return RichtextStateChunk{
        TextChunk(op.content.as_list()->get_if<InnerListOp::InsertText>()->slice, id)};
  }
  void erase(RichtextContainerState& s, int64_t pos, int64_t signed_len) {
    apply(s, DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{pos, signed_len}},
          static_cast<size_t>(signed_len < 0 ? -signed_len : signed_len));
  }
  // The mark's op: the counter and Lamport timestamp its Start takes.
  SharedStyleOp mark(RichtextContainerState& s, uint32_t start, uint32_t end, std::string key,
                     QuomValue value) {
    const SharedStyleOp op = SharedStyleOp::make(StyleOp{
        lamport_, kPeer, counter_, InternalString(key), value, TextStyleInfoFlag::from_byte(0x84)});
    apply(s,
          RawListOp::StyleStart{start, end, InternalString(key), std::move(value),
                                TextStyleInfoFlag::from_byte(0x84)},
          1);
    apply(s, RawListOp::StyleEnd{}, 1);
    return op;
  }

 private:
  const TextDoc& t_;
  Counter counter_ = 0;
  Lamport lamport_ = 0;
};

TEST(RichtextContainerState, LocalOpsInsertDeleteAndMark) {
  TextDoc t;
  RichtextContainerState s = t.state();
  LocalOps ops(t);
  ops.insert(s, 0, "abcdefgh");
  ops.erase(s, 5, -2);  // backward from 5: units 4 and 5
  EXPECT_EQ(value_of(s), "abcdgh");
  ops.erase(s, 1, 2);
  EXPECT_EQ(value_of(s), "adgh");
  ops.mark(s, 1, 3, "bold", true);  // "dg"
  EXPECT_EQ(s.len_entity(), 6u);
  EXPECT_TRUE(s.has_style_key_value_in_entity_range(2, 4, "bold", true));
  EXPECT_FALSE(s.has_style_key_value_in_entity_range(0, 4, "bold", true));
  EXPECT_FALSE(s.has_style_key_value_in_entity_range(2, 4, "bold", false));
  EXPECT_EQ(s.change_count(), 5u);
  const StyledText want = {{"a", {}}, {"d", {{"bold", true}}}, {"g", {{"bold", true}}}, {"h", {}}};
  EXPECT_EQ(state_test::styled_text_of(s), want);
}

TEST(RichtextContainerStateDeathTest, OpsAndDiffsOfAnotherKindStop) {
  TextDoc t;
  RichtextContainerState s = t.state();
  const RawOp raw = state_test::raw_op(t.idx, ID{kPeer, 0}, 0, RawListOp(RawListOp::StyleEnd{}));
  EXPECT_DEATH((void)s.apply_local_op(raw, Op{0, t.idx, MapSet{}}), "a text state cannot apply");
  EXPECT_DEATH((void)s.apply_local_op(raw, Op{0, t.idx, InnerListOp::Move{}}),
               "a text state cannot apply");
  EXPECT_DEATH((void)s.apply_diff(MapDelta{}, t.ctx()), "a text state takes only rich-text diffs");
  EXPECT_DEATH((void)s.validate_diff(MapDelta{}), "a text state takes only rich-text diffs");
}

TEST(RichtextContainerState, ConvertedMarkRetainsTheStyledRange) {
  TextDoc t;
  RichtextContainerState s = t.state(t.loader_of("abcdefgh"));
  const SharedStyleOp bold = style(3, "bold", true);
  RichtextRawDelta d;
  d.push_retain(2)
      .push_insert(raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kStart)))
      .push_retain(3)
      .push_insert(raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kEnd)));
  ASSERT_THAT(s.validate_diff(d), IsOk());
  const uint64_t before = s.change_count();
  const Diff out = s.apply_diff_and_convert(d, t.ctx());
  TextDiff want;
  want.push_retain(2).push_retain(3, delta::TextMeta{{{"bold", true}}});
  EXPECT_EQ(*out.as_text(), want);
  EXPECT_EQ(s.change_count(), before + 2);  // the diff, and its End anchor
  EXPECT_TRUE(s.has_style_key_value_in_entity_range(3, 6, "bold", true));
}

TEST(RichtextContainerState, EndAnchorWithoutItsStartInTheDiffFindsItInTheText) {
  TextDoc t;
  const SharedStyleOp bold = style(3, "bold", true);
  for (bool convert : {false, true}) {
    SCOPED_TRACE(convert);
    RichtextContainerState s = t.state(t.loader_of("abcdef"));
    RichtextRawDelta starts;
    starts.push_retain(1).push_insert(
        raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kStart)));
    RichtextRawDelta ends;
    ends.push_retain(5).push_insert(raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kEnd)));
    ASSERT_THAT(s.apply_diff(starts, t.ctx()), IsOk());
    if (convert) {
      TextDiff want;
      want.push_retain(1).push_retain(3, delta::TextMeta{{{"bold", true}}});
      EXPECT_EQ(*s.apply_diff_and_convert(ends, t.ctx()).as_text(), want);
    } else {
      ASSERT_THAT(s.apply_diff(ends, t.ctx()), IsOk());
    }
    const StyledText want = {{"a", {}},
                             {"b", {{"bold", true}}},
                             {"c", {{"bold", true}}},
                             {"d", {{"bold", true}}},
                             {"e", {}},
                             {"f", {}}};
    EXPECT_EQ(state_test::styled_text_of(s), want);
  }
}

TEST(RichtextContainerState, ConvertedDeleteOfAnchorsClearsTheirKeyWhereItIsGone) {
  // "abcdef": bold "x" (op 5) over "abcd", bold true (op 2, ranked lower) over "cd"; deleting the
  // End anchor of op 5 with "e" leaves "ab" without bold and "cd" with op 2's value.
  TextDoc t;
  RichtextContainerState s = t.state();
  LocalOps ops(t);
  ops.insert(s, 0, "abcdef");
  const SharedStyleOp low = style(2, "bold", true);
  const SharedStyleOp high = style(5, "bold", "x");
  s.rope().mark_with_entity_index(2, 4, low);   // a b <c d> e f
  s.rope().mark_with_entity_index(0, 6, high);  // <a b <c d> > e f
  const StyledText before = state_test::styled_text_of(s);
  ASSERT_EQ(before[0].attrs, (QuomMap{{"bold", "x"}}));
  // Entity: < a b < c d > > e f: the outer End anchor is at 7, "e" at 8.
  RichtextRawDelta d;
  d.push_retain(7).push_delete(2);
  ASSERT_THAT(s.validate_diff(d), IsOk());
  const Diff out = s.apply_diff_and_convert(d, t.ctx());
  // The deletion may carry the attributes of the retain composed before it; they mean nothing.
  std::vector<TextDiff::Item> items(out.as_text()->begin(), out.as_text()->end());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], TextDiff::Item::retain(2, delta::TextMeta{{{"bold", QuomValue()}}}));
  EXPECT_EQ(items[1], TextDiff::Item::retain(2, delta::TextMeta{{{"bold", true}}}));
  EXPECT_EQ(items[2].data_len(), 0u);
  EXPECT_EQ(items[2].old_len(), 1u);
  EXPECT_EQ(state_test::apply_text_diff(before, *out.as_text()), state_test::styled_text_of(s));
  EXPECT_EQ(value_of(s), "abcdf");
}

TEST(RichtextContainerState, ConvertedDeleteOfAnchorsWritesOnlyTheKeysItRemoved) {
  // An undo carries the converted diff over later changes: a key the deletion did not touch,
  // written anyway, would reset or clear what those changes set.
  struct Case {
    const char* name;
    std::vector<std::pair<SharedStyleOp, std::pair<size_t, size_t>>> marks;  // entity ranges
    RichtextRawDelta (*deletion)();
    std::vector<TextDiff::Item> restyled;  // the retains with attributes, in order
  };
  const Case cases[] = {
      {"a key the text keeps stays out",
       // a b <c d> e f, then italic over all: I< a b B< c d >B e f >I
       {{style(5, "bold", true), {2, 4}}, {style(6, "italic", true), {0, 8}}},
       [] {
         RichtextRawDelta d;
         d.push_retain(6).push_delete(2);  // bold's End and "e"
         return d;
       },
       {TextDiff::Item::retain(2, delta::TextMeta{{{"bold", QuomValue()}}})}},
      {"a key an earlier deletion removed stays out",
       // U< a b >U c B< d e >B f
       {{style(3, "underline", true), {0, 2}}, {style(5, "bold", true), {5, 7}}},
       [] {
         RichtextRawDelta d;
         d.push_retain(3).push_delete(1).push_retain(4).push_delete(1);  // both End anchors
         return d;
       },
       {TextDiff::Item::retain(2, delta::TextMeta{{{"underline", QuomValue()}}}),
        TextDiff::Item::retain(2, delta::TextMeta{{{"bold", QuomValue()}}})}},
      {"a key stays out where its anchor did not reach",
       // U< a B< b c >B >U d e f
       {{style(5, "underline", true), {0, 3}}, {style(6, "bold", true), {2, 4}}},
       [] {
         RichtextRawDelta d;
         d.push_retain(5).push_delete(2);  // both End anchors
         return d;
       },
       {TextDiff::Item::retain(1, delta::TextMeta{{{"underline", QuomValue()}}}),
        TextDiff::Item::retain(
            2, delta::TextMeta{{{"bold", QuomValue()}, {"underline", QuomValue()}}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDoc t;
    RichtextContainerState s = t.state();
    LocalOps ops(t);
    ops.insert(s, 0, "abcdef");
    for (const auto& [op, range] : c.marks) {
      s.rope().mark_with_entity_index(range.first, range.second, op);
    }
    const StyledText before = state_test::styled_text_of(s);
    const RichtextRawDelta d = c.deletion();
    ASSERT_THAT(s.validate_diff(d), IsOk());
    const Diff out = s.apply_diff_and_convert(d, t.ctx());
    std::vector<TextDiff::Item> styled;
    for (const TextDiff::Item& item : *out.as_text()) {
      if (item.is_retain() && !item.attr().is_empty()) styled.push_back(item);
    }
    EXPECT_EQ(styled, c.restyled) << *out.as_text();
    EXPECT_EQ(state_test::apply_text_diff(before, *out.as_text()), state_test::styled_text_of(s));
  }
}

TEST(RichtextContainerState, EmptyTextsAndTextsOfAnchorsOnly) {
  TextDoc t;
  RichtextContainerState empty = t.state();
  EXPECT_TRUE(empty.is_state_empty());
  EXPECT_TRUE(empty.to_diff({}).is_empty());
  EXPECT_TRUE(empty.get_child_containers().empty());
  EXPECT_FALSE(empty.contains_child(state_test::child(1)));
  EXPECT_EQ(empty.get_child_index(state_test::child(1)), std::nullopt);

  RichtextContainerState anchors = t.state();
  const SharedStyleOp bold = style(1, "bold", true);
  RichtextRawDelta d;
  d.push_insert(raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kStart)))
      .push_insert(raw_chunk(RichtextStateChunk::anchor(bold, AnchorType::kEnd)));
  EXPECT_TRUE(anchors.apply_diff_and_convert(d, t.ctx()).is_empty());
  EXPECT_FALSE(anchors.is_state_empty());
  EXPECT_EQ(anchors.len_entity(), 2u);
  EXPECT_TRUE(anchors.to_diff({}).is_empty());
  EXPECT_EQ(value_of(anchors), "");
}

TEST(RichtextContainerStateDeathTest, LoaderEndWithoutStartStops) {
  TextDoc t;
  RichtextStateLoader loader;
  EXPECT_DEATH(loader.push(RichtextStateChunk::anchor(style(1, "bold", true), AnchorType::kEnd)),
               "Style start not found");
}

TEST(RichtextContainerState, ToDiffGivesOneInsertPerStyledSpan) {
  TextDoc t;
  RichtextContainerState s = t.state(t.loader_of("héllo wörld"));
  s.rope().mark_with_entity_index(6, 11, style(1, "link", "u"));
  TextDiff want;
  want.push_insert(TextDeltaValue(StringSlice::owned("héllo ")))
      .push_insert(TextDeltaValue(StringSlice::owned("wörld")), delta::TextMeta{{{"link", "u"}}});
  const Diff got = s.to_diff({});
  EXPECT_EQ(*got.as_text(), want);
  EXPECT_EQ(got.as_text()->data_len(), 11u);  // event units: characters only
}

TEST(RichtextContainerState, RebuildThresholds) {
  struct Case {
    size_t edits, units, nodes;
    bool pays;
  };
  const Case cases[] = {
      {256, 256 * 32 + 31, 64, true},  // L / m = 32
      {256, 256 * 33, 64, false},      // L / m = 33
      {255, 255, 64, false},           // too few edits
      {10'000, 110'000, 11'000, true},
      {10'000, 110'000, 33'000, false},      // 10000 * 16 < 4 * 43000
      {SIZE_MAX, SIZE_MAX, SIZE_MAX, true},  // saturating: max >= max
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.edits << " " << c.units << " " << c.nodes);
    EXPECT_EQ(richtext_state::bulk_rebuild_pays(c.edits, c.units, c.nodes), c.pays);
  }
}

// 10,000 chunks of 10 characters that do not continue each other.
RichtextContainerState large_text(const TextDoc& t) {
  RichtextStateLoader loader;
  for (int i = 0; i < 10'000; ++i) loader.push(t.chunk("0123456789", i * 100));
  return t.state(std::move(loader));
}

TEST(RichtextContainerState, ManySmallEditsRebuildToTheSameTextAsStepByStep) {
  TextDoc t;
  // Edit i deletes the character at 10 i of the original text or inserts "xy" before it.
  struct Edit {
    size_t pos;
    std::optional<RichtextRawValue> insert;
  };
  std::mt19937 rng(5);
  std::vector<Edit> edits;
  for (size_t i = 0; i < 10'000; ++i) {
    edits.push_back({i * 10, std::nullopt});
    if (rng() % 2 == 0) edits.back().insert = raw_chunk(t.chunk("xy", 5'000'000 + 10 * i));
  }
  // Edits [from, to) as one diff over the text that the edits before `from` left.
  const auto diff_of = [&](size_t from, size_t to) {
    long shift = 0;
    for (size_t i = 0; i < from; ++i) shift += edits[i].insert ? 2 : -1;
    RichtextRawDelta d;
    d.push_retain(static_cast<size_t>(static_cast<long>(edits[from].pos) + shift));
    size_t at = edits[from].pos;
    for (size_t i = from; i < to; ++i) {
      d.push_retain(edits[i].pos - at);
      at = edits[i].pos;
      if (edits[i].insert) {
        d.push_insert(*edits[i].insert);
      } else {
        d.push_delete(1);
        ++at;
      }
    }
    return d;
  };

  RichtextContainerState bulk = large_text(t);
  const RichtextRawDelta all = diff_of(0, edits.size());
  ASSERT_THAT(bulk.validate_diff(all), IsOk());
  EXPECT_TRUE(
      richtext_state::bulk_rebuild_pays(10'000, all.data_len(), bulk.rope().tree().node_count()));
  ASSERT_THAT(bulk.apply_diff(all, t.ctx()), IsOk());

  RichtextContainerState steps = large_text(t);
  for (size_t from = 0; from < edits.size(); from += 250) {
    const RichtextRawDelta part = diff_of(from, from + 250);
    EXPECT_FALSE(richtext_state::rebuild_edits_qualify(250, part.data_len()));
    ASSERT_THAT(steps.validate_diff(part), IsOk());
    ASSERT_THAT(steps.apply_diff(part, t.ctx()), IsOk());
  }
  EXPECT_EQ(value_of(bulk), value_of(steps));
  size_t inserts = 0;
  for (const Edit& e : edits) inserts += e.insert ? 1 : 0;
  EXPECT_EQ(bulk.len_entity(), 100'000u + 2 * inserts - (edits.size() - inserts));
  EXPECT_EQ(state_test::styled_text_of(bulk), state_test::styled_text_of(steps));
  bulk.rope().check();
}

// The rope's elements with neighbouring text joined.
std::vector<std::string> joined_elements(RichtextContainerState& s) {
  std::vector<std::string> out;
  bool text = false;
  for (const RichtextStateChunk& e : s.rope().tree()) {
    if (const TextChunk* t = e.as_text()) {
      if (!text) out.emplace_back();
      out.back() += t->text();
      text = true;
      continue;
    }
    const richtext::StyleAnchor& a = *e.as_anchor();
    out.push_back(std::string(a.anchor_type == AnchorType::kStart ? "<" : ">") +
                  std::string(a.style->key.str()) + "@" + std::to_string(a.style->lamport));
    text = false;
  }
  return out;
}

// One random editing sequence with marks, three ways: local ops made by the transaction's
// conversion; the same edits as one-edit rich-text diffs through apply_diff; and through
// apply_diff_and_convert, whose events, composed and applied to an empty text, must give the
// same characters and attributes. All three must match the plain model.
TEST(RichtextContainerState, RandomEditsAgreeWithTheModelOnEveryRoad) {
  const std::vector<std::string> pieces = {"a", "bc", "é", "😀", "xyz", "ñö"};
  const std::vector<std::string> keys = {"bold", "link", "comment"};
  const std::vector<QuomValue> values = {QuomValue(true), QuomValue("u"), QuomValue()};
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TextDoc t;
    LocalOps ops(t);
    RichtextContainerState local = t.state();
    RichtextContainerState applied = t.state();
    RichtextContainerState converted = t.state();
    TextDiff events;
    state_test::RichtextModel model;
    for (int step = 0; step < 400; ++step) {
      const size_t len = model.len();
      const uint32_t kind = rng() % 8;
      RichtextRawDelta d;
      if (len == 0 || kind < 4) {
        const size_t pos = rng() % (len + 1);
        const std::string& text = pieces[rng() % pieces.size()];
        d.push_retain(pos).push_insert(raw_chunk(ops.insert(local, pos, text)));
        model.insert_text(pos, text);
      } else if (kind < 6) {
        const size_t pos = rng() % len;
        const size_t n = 1 + rng() % std::min<size_t>(5, len - pos);
        if (rng() % 2 == 0) {
          ops.erase(local, static_cast<int64_t>(pos), static_cast<int64_t>(n));
        } else {
          ops.erase(local, static_cast<int64_t>(pos + n - 1), -static_cast<int64_t>(n));
        }
        d.push_retain(pos).push_delete(n);
        model.erase(pos, n);
      } else {
        size_t start = rng() % (len + 1);
        size_t end = rng() % (len + 1);
        if (start > end) std::swap(start, end);
        const SharedStyleOp op =
            ops.mark(local, static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                     keys[rng() % keys.size()], values[rng() % values.size()]);
        d.push_retain(start)
            .push_insert(raw_chunk(RichtextStateChunk::anchor(op, AnchorType::kStart)))
            .push_retain(end - start)
            .push_insert(raw_chunk(RichtextStateChunk::anchor(op, AnchorType::kEnd)));
        model.mark(start, end, op);
      }
      ASSERT_THAT(applied.validate_diff(d), IsOk());
      ASSERT_THAT(applied.apply_diff(d, t.ctx()), IsOk());
      ASSERT_THAT(converted.validate_diff(d), IsOk());
      const Diff out = converted.apply_diff_and_convert(d, t.ctx());
      ASSERT_NE(out.as_text(), nullptr);
      events.compose(*out.as_text());
      ASSERT_EQ(value_of(local), model.text()) << "step " << step;
      ASSERT_EQ(value_of(applied), model.text()) << "step " << step;
      ASSERT_EQ(value_of(converted), model.text()) << "step " << step;
      if (step % 20 == 19) {
        const StyledText want = model.styled();
        ASSERT_EQ(state_test::styled_text_of(local), want) << "step " << step;
        ASSERT_EQ(state_test::styled_text_of(applied), want) << "step " << step;
        ASSERT_EQ(state_test::styled_text_of(converted), want) << "step " << step;
      }
    }
    EXPECT_EQ(state_test::apply_text_diff({}, events), model.styled());
    // The same anchors in the same places; text may be cut into chunks differently.
    EXPECT_EQ(joined_elements(local), joined_elements(applied));
    EXPECT_EQ(joined_elements(local), joined_elements(converted));
    local.rope().check();
  }
}

}  // namespace richtext_container_state_test_local
}  // namespace
}  // namespace quom
