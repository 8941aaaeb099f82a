// Editing the rope: typing and the merge rule, single elements, marks, deletions with their style
// changes, and stable positions.
#include <gtest/gtest.h>

#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace richtext_edit_test_local {

using testing::Doc;
using testing::elements_of;
using testing::end_anchor;
using testing::start_anchor;
using testing::Store;
using testing::style_op;

using Elements = std::vector<std::string>;
const SharedStyleOp kBold = style_op(1, 1, "bold", true, testing::kAfter);
const StyleKey kBoldKey{InternalString("bold")};

TEST(RichtextEdit, TypingOneCharacterAfterAnotherGrowsOneLeaf) {
  Store store;
  RichtextState state;
  const ArenaByteSlice abc = store.push("abc");
  std::optional<btree::LeafHandle> leaf;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const RopePos at = state.insert_at_entity_index(
        i, abc.slice(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)),
        IdFull{1, static_cast<Lamport>(i), static_cast<Counter>(i)});
    if (!leaf) leaf = at.leaf;
    EXPECT_EQ(at, (RopePos{*leaf, i}));
    EXPECT_EQ(state.cached_leaf(), leaf);
    EXPECT_EQ(state.get_cache_leaf_start_index(PosType::kEntity), 0u);
  }
  EXPECT_EQ(elements_of(state), (Elements{"abc"}));
  // Bytes elsewhere in the store, or text of another peer, make a leaf of their own.
  const ArenaByteSlice more = store.push("xde");
  state.insert_at_entity_index(3, more.slice(1, 2), IdFull{1, 3, 3});
  state.insert_at_entity_index(4, more.slice(2, 3), IdFull{2, 4, 4});
  EXPECT_EQ(elements_of(state), (Elements{"abc", "d", "e"}));
  state.check();
}

// A local op's text (its characters counted by the caller) joins the cached leaf in place only
// when it continues that leaf at its end; every other case takes the general insert. The starts
// and aggregates check() verifies, the lengths in every unit and the leaf's id must come out as
// the general insert makes them.
TEST(RichtextEdit, CountedTextJoinsTheCachedLeafOnlyWhenItContinuesIt) {
  struct Case {
    const char* name;
    const char* typed;
    IdFull id;
    size_t pos;
    bool elsewhere;  // the bytes do not follow the leaf's in the store
    Elements after;
  };
  const Case cases[] = {
      {"ASCII continuing it", "x", IdFull{1, 2, 2}, 2, false, {"aéx"}},
      {"a surrogate pair continuing it", "😀", IdFull{1, 2, 2}, 2, false, {"aé😀"}},
      {"two characters continuing it", "xé", IdFull{1, 2, 2}, 2, false, {"aéxé"}},
      {"a Lamport gap", "x", IdFull{1, 3, 2}, 2, false, {"aé", "x"}},
      {"a counter gap", "x", IdFull{1, 2, 3}, 2, false, {"aé", "x"}},
      {"another peer", "x", IdFull{2, 2, 2}, 2, false, {"aé", "x"}},
      {"bytes elsewhere in the store", "x", IdFull{1, 2, 2}, 2, true, {"aé", "x"}},
      {"inside the leaf", "x", IdFull{1, 2, 2}, 1, false, {"a", "x", "é"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    RichtextState state;
    state.insert_at_entity_index(0, store.push("aé"), 2, IdFull{1, 0, 0});
    if (c.elsewhere) store.push("-");
    const ArenaByteSlice typed = store.push(c.typed);
    const std::string text = c.typed;
    const auto chars = static_cast<uint32_t>(count_text_lens(text).unicode);
    const RopePos at = state.insert_at_entity_index(c.pos, typed, chars, c.id);
    EXPECT_EQ(elements_of(state), c.after);
    state.check();
    EXPECT_EQ(state.get_index_from_cursor(at, PosType::kEntity), c.pos);
    const std::string all = state.to_string();
    EXPECT_EQ(state.len_utf8(), all.size());
    EXPECT_EQ(state.len_unicode(), static_cast<size_t>(count_text_lens(all).unicode));
    EXPECT_EQ(state.len_utf16(), static_cast<size_t>(count_text_lens(all).utf16));
    EXPECT_EQ(state.tree().get(*state.tree().first_leaf()).as_text()->id(), (IdFull{1, 0, 0}));
    // Typing goes on from the inserted text's end.
    state.insert_at_entity_index(c.pos + chars, store.push("!"), 1, advance_id(c.id, chars));
    state.check();
    EXPECT_EQ(state.len_unicode(), static_cast<size_t>(count_text_lens(all).unicode) + 1);
  }
}

TEST(RichtextEdit, TypedTextNeverMergesIntoAnAnchor) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  chunks.push_back(start_anchor(kBold));
  chunks.push_back(store.text("b", IdFull{1, 0, 0}));
  RichtextState state = RichtextState::from_chunks(std::move(chunks));
  const RopePos at = state.insert_at_entity_index(1, store.push("x"), IdFull{2, 0, 0});
  EXPECT_EQ(elements_of(state), (Elements{"<bold", "x", "b"}));
  EXPECT_EQ(at.offset, 0u);
  EXPECT_NE(at.leaf, *state.tree().last_leaf());
}

TEST(RichtextEdit, MarkingPutsAnchorsAroundTheRange) {
  Doc doc;
  doc.type(0, "abcd");
  doc.state.mark_with_entity_index(1, 3, kBold);
  EXPECT_FALSE(doc.state.cached_leaf().has_value());
  EXPECT_EQ(elements_of(doc.state), (Elements{"a", "<bold", "bc", "bold>", "d"}));
  const EntityRanges d = doc.state.get_text_entity_ranges(3, 1, PosType::kUnicode);
  EXPECT_EQ(d.front().entity_start, 5u);  // the End anchor sits at entity 4
  EXPECT_FALSE(doc.state.range_has_style_key(0, 1, kBoldKey));
  EXPECT_TRUE(doc.state.range_has_style_key_value(1, 5, "bold", true));
  EXPECT_FALSE(doc.state.range_has_style_key(5, 6, kBoldKey));
  EXPECT_DEATH(RichtextState().mark_with_entity_index(0, 0, kBold), "Cannot mark an empty tree");
}

TEST(RichtextEdit, InsertedElementGoesBeforeAnchorsAtItsIndex) {
  Doc doc;
  doc.type(0, "ab");
  doc.state.mark_with_entity_index(0, 1, kBold);  // <bold a bold> b
  const SharedStyleOp link = style_op(2, 1, "link", "u", testing::kNone);
  const auto [event, styles] = doc.state.insert_elem_at_entity_index(2, start_anchor(link));
  EXPECT_EQ(event, 1u);
  EXPECT_TRUE(styles->has_key_value("bold", true));
  EXPECT_EQ(elements_of(doc.state), (Elements{"<bold", "a", "<link", "bold>", "b"}));
  // Text inserted inside the bold range takes its styles.
  const auto [text_event, text_styles] =
      doc.state.insert_elem_at_entity_index(1, doc.store.text("x", IdFull{3, 0, 0}));
  EXPECT_EQ(text_event, 0u);
  EXPECT_TRUE(text_styles->has_key_value("bold", true));
  EXPECT_EQ(elements_of(doc.state), (Elements{"<bold", "x", "a", "<link", "bold>", "b"}));
}

TEST(RichtextEdit, DeletingOnlyAStartAnchorKeepsTheStyle) {
  Doc doc;
  doc.type(0, "abcd");
  doc.state.mark_with_entity_index(1, 3, kBold);  // a <bold bc bold> d
  const DrainInfo info = doc.state.drain_by_entity_index(1, 1);
  EXPECT_FALSE(info.has_style_change);
  EXPECT_EQ(info.event_start, 1u);
  EXPECT_EQ(info.event_end, 1u);
  EXPECT_EQ(elements_of(doc.state), (Elements{"a", "bc", "bold>", "d"}));
  EXPECT_TRUE(doc.state.range_has_style_key_value(1, 4, "bold", true));
  EXPECT_FALSE(doc.state.range_has_style_key(0, 1, kBoldKey));
}

TEST(RichtextEdit, DeletingAnEndAnchorTakesTheStyleOffBackToItsStart) {
  Doc doc;
  doc.type(0, "abc");
  doc.state.mark_with_entity_index(0, 2, kBold);  // <bold ab bold> c
  const DrainInfo info = doc.state.drain_by_entity_index(3, 1);
  EXPECT_EQ(info, (DrainInfo{true, 0, 3, 0, 2, 2, 2, {{"bold", 0, 3}}}));
  EXPECT_FALSE(doc.state.range_has_style_key(0, 4, kBoldKey));
  EXPECT_EQ(doc.state.get_richtext_value(),
            QuomValue(QuomList{QuomValue(QuomMap{{"insert", QuomValue("abc")}})}));
}

// The run before the range kept its styles, so the change starts where the range started.
TEST(RichtextEdit, StyleChangeOfADeletedEndAnchorStartsAtItsRange) {
  Doc doc;
  doc.type(0, "xxyy");
  doc.state.mark_with_entity_index(2, 4, kBold);  // xx <bold yy bold>
  const DrainInfo info = doc.state.drain_by_entity_index(5, 1);
  EXPECT_EQ(info, (DrainInfo{true, 2, 5, 2, 4, 4, 4, {{"bold", 2, 5}}}));
  // A deletion that starts before the range reports only the part before the deletion.
  Doc other;
  other.type(0, "xxyyz");
  other.state.mark_with_entity_index(2, 4, kBold);  // xx <bold yy bold> z
  EXPECT_EQ(other.state.drain_by_entity_index(4, 3),
            (DrainInfo{true, 2, 4, 2, 3, 3, 5, {{"bold", 2, 4}}}));
  EXPECT_EQ(other.text(), "xxy");
  EXPECT_FALSE(other.state.range_has_style_key(0, 4, kBoldKey));
}

TEST(RichtextEdit, DeletingInsideAChunk) {
  Store store;
  std::vector<RichtextStateChunk> chunks;
  const ArenaByteSlice bytes = store.push("abcdef");
  chunks.push_back(RichtextStateChunk{TextChunk(bytes.slice(0, 4), IdFull{1, 10, 20})});
  chunks.push_back(RichtextStateChunk{TextChunk(bytes.slice(4, 6), IdFull{1, 14, 24})});
  RichtextState state = RichtextState::from_chunks(std::move(chunks));
  std::vector<std::string> removed;
  const auto collect = [&](RichtextStateChunk e) { removed.emplace_back(e.as_text()->text()); };
  // The middle of "abcd": the remainder "d" continues "ef" and joins it.
  DrainInfo info = state.drain_by_entity_index(1, 2, collect);
  EXPECT_EQ(elements_of(state), (Elements{"a", "def"}));
  EXPECT_EQ(state.tree().get(*state.tree().last_leaf()).as_text()->id(), (IdFull{1, 13, 23}));
  EXPECT_EQ(removed, (std::vector<std::string>{"bc"}));
  EXPECT_EQ(info.event_start, 1u);
  EXPECT_EQ(info.event_end, 3u);
  // A middle cut with nothing to join leaves two leaves, the right one's id advanced past the
  // cut.
  state.drain_by_entity_index(2, 1);
  EXPECT_EQ(elements_of(state), (Elements{"a", "d", "f"}));
  EXPECT_EQ(state.tree().get(*state.tree().last_leaf()).as_text()->id(), (IdFull{1, 15, 25}));
  // Prefix and suffix.
  state.drain_by_entity_index(0, 1);
  EXPECT_EQ(elements_of(state), (Elements{"d", "f"}));
  state.check();
}

// Deletes at or beside the cached leaf go through it: the cache keeps a live leaf with exact
// starts in every unit (check() verifies them), and typing goes on where the delete was.
TEST(RichtextEdit, DeletesAtTheCachedLeafKeepItsStarts) {
  struct Case {
    const char* name;
    size_t pos, len;
    const char* after;  // the text after the delete
    size_t start;       // the cached leaf's Unicode start after it
    const char* typed;  // and after typing "!" at pos
  };
  // The rope is "aé😀" "XYZ" "def" with "XYZ", typed last, cached: multi-byte characters and a
  // surrogate pair before it make its starts differ in every unit.
  const Case cases[] = {
      {"inside", 4, 1, "aé😀XZdef", 3, "aé😀X!Zdef"},
      {"at its start", 3, 1, "aé😀YZdef", 3, "aé😀!YZdef"},
      {"at its end", 5, 1, "aé😀XYdef", 3, "aé😀XY!def"},
      {"all of it", 3, 3, "aé😀def", 0, "aé😀!def"},
      {"forward from its end", 6, 1, "aé😀XYZef", 6, "aé😀XYZ!ef"},
      {"back across its start", 2, 1, "aéXYZdef", 0, "aé!XYZdef"},
      {"over two leaves, run by run", 5, 2, "aé😀XYef", 3, "aé😀XY!ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc;
    doc.type(0, "aé😀def");
    doc.type(3, "XYZ");
    ASSERT_EQ(doc.state.get_cache_leaf_start_index(PosType::kUnicode), 3u);
    doc.erase(c.pos, c.len);
    EXPECT_EQ(doc.text(), c.after);
    doc.state.check();
    ASSERT_TRUE(doc.state.cached_leaf().has_value());
    EXPECT_TRUE(doc.state.tree().contains(*doc.state.cached_leaf()));
    EXPECT_EQ(doc.state.get_cache_leaf_start_index(PosType::kUnicode), c.start);
    doc.type(c.pos, "!");
    EXPECT_EQ(doc.text(), c.typed);
    doc.state.check();
  }
}

// After typing split a leaf or merged into one, the cache follows the typed text, and a
// backspace right after goes through it.
TEST(RichtextEdit, BackspaceAfterASplitOrAMerge) {
  Doc doc;
  doc.type(0, "hello");
  doc.type(2, "X");  // splits "hello": the cache moves to the new leaf
  doc.type(3, "Y");  // merges into it
  doc.state.check();
  EXPECT_EQ(doc.state.get_cache_leaf_start_index(PosType::kBytes), 2u);
  doc.erase(3, 1);
  doc.erase(2, 1);  // the whole typed leaf: the cache goes to the end of "he"
  doc.state.check();
  EXPECT_EQ(doc.text(), "hello");
  EXPECT_EQ(doc.state.get_cache_leaf_start_index(PosType::kUnicode), 0u);
  doc.erase(1, 1);
  doc.type(1, "a");
  EXPECT_EQ(doc.text(), "hallo");
  doc.state.check();
}

TEST(RichtextEdit, DrainAcrossLeavesReportsRemovedElementsInOrder) {
  Doc doc;
  doc.type(0, "abcde");
  doc.state.mark_with_entity_index(2, 4, kBold);  // ab <bold cd bold> e
  std::vector<std::string> removed;
  const DrainInfo info = doc.state.drain_by_entity_index(1, 4, [&](RichtextStateChunk e) {
    if (const TextChunk* t = e.as_text()) {
      removed.emplace_back(t->text());
    } else {
      removed.push_back(e.as_anchor()->anchor_type == AnchorType::kStart ? "<" : ">");
    }
  });
  EXPECT_EQ(removed, (std::vector<std::string>{"b", "<", "cd"}));
  EXPECT_EQ(elements_of(doc.state), (Elements{"a", "bold>", "e"}));
  EXPECT_FALSE(info.has_style_change);
  EXPECT_EQ(info.event_start, 1u);
  EXPECT_EQ(info.event_end, 4u);
  EXPECT_DEATH(doc.state.drain_by_entity_index(1, 5), "pos: 1, len: 5, self.len\\(\\): 3");
}

TEST(RichtextEdit, StablePositions) {
  Doc doc;
  doc.type(0, "ab");
  doc.state.mark_with_entity_index(1, 1, kBold);  // a <bold bold> b
  EXPECT_EQ(doc.state.get_stable_position_at_event_index(1, PosType::kUnicode), (ID{1, 1}));
  EXPECT_EQ(doc.state.get_stable_position_at_event_index(0, PosType::kEvent), (ID{1, 0}));
  EXPECT_EQ(doc.state.get_stable_position_at_event_index(2, PosType::kUnicode), std::nullopt);
  EXPECT_EQ(doc.state.get_stable_position_at_event_index(2, PosType::kUtf16), std::nullopt);
  EXPECT_DEATH(doc.state.get_stable_position_at_event_index(0, PosType::kUtf16),
               "entered unreachable code: stable text positions use event or Unicode indices");
}

TEST(RichtextEdit, MalformedTypedTextStops) {
  Store store;
  RichtextState state;
  EXPECT_DEATH(state.insert_at_entity_index(0, store.push("\xFF"), IdFull{}),
               "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST(RichtextEdit, CopiesAreIndependent) {
  Doc doc;
  doc.type(0, "abc");
  doc.state.mark_with_entity_index(0, 1, kBold);
  RichtextState copy = doc.state;
  doc.state.drain_by_entity_index(0, 5);
  EXPECT_EQ(copy.to_string(), "abc");
  EXPECT_TRUE(copy.range_has_style_key(0, 3, kBoldKey));
  EXPECT_EQ(doc.text(), "");
}

}  // namespace richtext_edit_test_local
}  // namespace
}  // namespace quom::richtext
