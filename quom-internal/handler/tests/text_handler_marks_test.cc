// Marks, deltas, whole-text reads, the whole-text update, cursors and attach of the text handle.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace text_handler_marks_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::PosType;

const QuomError kStartNotBeforeEnd = QuomError::ArgErr{"Start must be less than end"};

TextHandler body(const QuomDoc& doc) {
  return *doc.try_get_text("body");
}

QuomError::OutOfBound oob(const Result<void, QuomError>& r) {
  EXPECT_FALSE(r.ok());
  if (r.ok()) return {};
  const auto* e = std::get_if<QuomError::OutOfBound>(&r.error().variant);
  EXPECT_NE(e, nullptr) << to_string(r.error());
  return e == nullptr ? QuomError::OutOfBound{} : QuomError::OutOfBound{e->pos, e->len, ""};
}

// The style-start ops of the open transaction, in order.
std::vector<InnerListOp::StyleStart> style_starts(const QuomDoc& doc) {
  std::vector<InnerListOp::StyleStart> out;
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) return out;
  for (const Op& op : (*slot)->local_ops()) {
    const InnerListOp* list = op.content.as_list();
    if (list == nullptr) continue;
    if (const auto* s = std::get_if<InnerListOp::StyleStart>(&list->variant)) out.push_back(*s);
  }
  return out;
}

// Atoms recorded by the open transaction so far.
int64_t atoms(const QuomDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  return slot->has_value() ? (*slot)->next_counter - (*slot)->start_counter : 0;
}

// Rich-text value records: {"insert": text} or with "attributes".
QuomValue run(std::string_view text, std::optional<QuomMap> attributes = std::nullopt) {
  QuomMap m{{"insert", QuomValue(text)}};
  if (attributes) m.emplace("attributes", QuomValue(*attributes));
  return QuomValue(std::move(m));
}
const QuomMap kBold{{"bold", QuomValue(true)}};

TEST(TextHandlerMark, ArgumentChecks) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcd", PosType::kUnicode), IsOk());
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "abcd", PosType::kUnicode), IsOk());
  EXPECT_EQ(to_string(kStartNotBeforeEnd), "Invalid argument (Start must be less than end)");
  for (const TextHandler* t : {&text, &local}) {
    SCOPED_TRACE(t->is_attached() ? "attached" : "detached");
    EXPECT_THAT(t->mark(3, 3, "bold", QuomValue(true)), IsErr(kStartNotBeforeEnd));
    EXPECT_THAT(t->mark(4, 3, "bold", QuomValue(true)), IsErr(kStartNotBeforeEnd));
    const QuomError::OutOfBound e = oob(t->mark(0, 5, "bold", QuomValue(true)));
    EXPECT_EQ(e.pos, 5u);
    EXPECT_EQ(e.len, 4u);
    const QuomValue holds_container(
        QuomList{QuomValue(ContainerID::new_root("t", ContainerType::Text))});
    EXPECT_THAT(t->mark(0, 1, "bold", holds_container),
                IsErr(handler::ensure_no_regular_container_value(holds_container).error()));
  }
  EXPECT_EQ(atoms(doc), 4);
  EXPECT_TRUE(style_starts(doc).empty());
  {
    auto slot = doc.inner()->txn->lock();
    EXPECT_THAT(local.mark_with_txn(**slot, 0, 1, "bold", QuomValue(true), PosType::kUnicode),
                IsErr(QuomError(QuomError::MisuseDetachedContainer{"inner_state"})));
  }
  // A Bytes position inside a character has no place among the anchors.
  const TextHandler accented = *doc.try_get_text("accented");
  ASSERT_THAT(accented.insert(0, "a\xC3\xA9z", PosType::kUnicode), IsOk());
  EXPECT_THAT(accented.unmark(2, 3, "bold", PosType::kBytes),
              IsErr(QuomError(QuomError::UTF8InUnicodeCodePoint{2})));
}

TEST(TextHandlerMark, FlagsComeFromTheDocumentsStyleRules) {
  QuomDoc doc;
  StyleConfigMap rules = StyleConfigMap::default_rich_text_config();
  rules.insert(InternalString("wide"), StyleConfig{StyleExpand::kBoth});
  doc.config_text_style(rules);
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  ASSERT_THAT(text.mark(0, 2, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(text.mark(0, 2, "wide", QuomValue(1.5)), IsOk());
  ASSERT_THAT(text.mark(2, 4, "link", QuomValue("u")), IsOk());
  ASSERT_THAT(text.mark(4, 5, "comment:42", QuomValue("c")), IsOk());
  ASSERT_THAT(text.unmark(1, 2, "wide", PosType::kUnicode), IsOk());
  std::vector<uint8_t> flags;
  for (const auto& s : style_starts(doc)) flags.push_back(s.info.to_byte());
  EXPECT_EQ(flags, (std::vector<uint8_t>{0x84, 0x86, 0x80, 0x80, 0x80}));
  // The entity range of the first mark, and its hint in event indexes.
  EXPECT_EQ(style_starts(doc)[0].start, 0u);
  EXPECT_EQ(style_starts(doc)[0].end, 2u);
  EXPECT_EQ(style_starts(doc)[0].key, InternalString("bold"));
  {
    auto slot = doc.inner()->txn->lock();
    const std::vector<EventHint>& hints = (*slot)->event_hints.at(text.attached()->idx);
    const auto* mark = std::get_if<EventHint::Mark>(&hints[1].variant);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->start, 0u);
    EXPECT_EQ(mark->end, 2u);
    EXPECT_EQ(mark->style, (Style{InternalString("bold"), QuomValue(true)}));
    EXPECT_TRUE(std::holds_alternative<EventHint::MarkEnd>(hints[2].variant));
  }
  // Neither a rule for the key nor a default rule: refused attached, expanding after detached.
  EXPECT_THAT(text.mark(0, 1, "x", QuomValue(true)),
              IsErr(QuomError(QuomError::StyleConfigMissing{InternalString("x")})));
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "ab", PosType::kUnicode), IsOk());
  ASSERT_THAT(local.mark(0, 2, "x", QuomValue(true)), IsOk());
  ASSERT_THAT(local.insert(2, "c", PosType::kUnicode), IsOk());
  ASSERT_THAT(local.insert(0, "z", PosType::kUnicode), IsOk());
  EXPECT_EQ(local.get_richtext_value(),
            QuomValue(QuomList{run("z"), run("abc", QuomMap{{"x", QuomValue(true)}})}));
}

TEST(TextHandlerMark, NothingToChangeRecordsNothing) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  ASSERT_THAT(text.mark(0, 6, "bold", QuomValue(true)), IsOk());
  const int64_t before = atoms(doc);
  size_t hints = 0;
  {
    auto slot = doc.inner()->txn->lock();
    hints = (*slot)->event_hints.at(text.attached()->idx).size();
  }
  ASSERT_THAT(text.mark(1, 4, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(text.unmark(1, 4, "link", PosType::kUnicode), IsOk());
  EXPECT_EQ(atoms(doc), before);
  {
    auto slot = doc.inner()->txn->lock();
    EXPECT_EQ((*slot)->event_hints.at(text.attached()->idx).size(), hints);
  }
  // Another value of the key is a change.
  ASSERT_THAT(text.mark(1, 4, "bold", QuomValue(false)), IsOk());
  EXPECT_EQ(atoms(doc), before + 2);
}

TEST(TextHandlerMark, TypingAtTheEdgesOfAnAfterExpandingMark) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  ASSERT_THAT(text.mark(2, 4, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(text.insert(4, "X", PosType::kUnicode), IsOk());
  ASSERT_THAT(text.insert(2, "Y", PosType::kUnicode), IsOk());
  EXPECT_EQ(text.get_richtext_value(),
            QuomValue(QuomList{run("abY"), run("cdX", kBold), run("ef")}));
}

// Local marks of one key rank in the order they were made, so a later one wins where they meet.
TEST(TextHandlerMark, ALaterDetachedMarkOfAKeyWins) {
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "abcd", PosType::kUnicode), IsOk());
  ASSERT_THAT(local.mark(0, 4, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(local.unmark(1, 3, "bold", PosType::kUnicode), IsOk());
  EXPECT_EQ(local.get_richtext_value(),
            QuomValue(QuomList{run("a", kBold), run("bc"), run("d", kBold)}));
  ASSERT_THAT(local.delete_(1, 2, PosType::kUnicode), IsOk());
  EXPECT_EQ(local.get_richtext_value(), QuomValue(QuomList{run("ad", kBold)}));
}

TEST(TextHandlerDelta, ApplyDelta) {
  using D = TextDelta;
  {
    SCOPED_TRACE("a mark past the end pads newlines");
    QuomDoc doc;
    const TextHandler text = body(doc);
    ASSERT_THAT(text.insert(0, "abcde", PosType::kUnicode), IsOk());
    ASSERT_THAT(text.apply_delta({D::Retain{5, std::nullopt}, D::Retain{1, kBold}}), IsOk());
    EXPECT_EQ(text.to_string(), "abcde\n");
    EXPECT_EQ(text.get_delta(),
              (std::vector<D>{D::Insert{"abcde", std::nullopt}, D::Insert{"\n", kBold}}));
  }
  {
    SCOPED_TRACE("inserted runs carry exactly their attributes");
    QuomDoc doc;
    const TextHandler text = body(doc);
    ASSERT_THAT(text.insert(0, "abc", PosType::kUnicode), IsOk());
    ASSERT_THAT(text.mark(0, 3, "bold", QuomValue(true)), IsOk());
    ASSERT_THAT(text.apply_delta({D::Retain{1, std::nullopt}, D::Insert{"xy", std::nullopt}}),
                IsOk());
    EXPECT_EQ(text.get_richtext_value(),
              QuomValue(QuomList{run("a", kBold), run("xy"), run("bc", kBold)}));
    const size_t marks = style_starts(doc).size();
    ASSERT_THAT(text.apply_delta({D::Retain{1, std::nullopt}, D::Insert{"uv", kBold}}), IsOk());
    EXPECT_EQ(text.get_richtext_value(),
              QuomValue(QuomList{run("auv", kBold), run("xy"), run("bc", kBold)}));
    EXPECT_EQ(style_starts(doc).size(), marks);
    EXPECT_THAT(text.apply_delta({D::Retain{0, kBold}}), IsErr(kStartNotBeforeEnd));
  }
  {
    SCOPED_TRACE("retain, delete, insert");
    QuomDoc doc;
    const TextHandler text = body(doc);
    ASSERT_THAT(text.insert(0, "abcdefg", PosType::kUnicode), IsOk());
    ASSERT_THAT(
        text.apply_delta({D::Retain{2, std::nullopt}, D::Delete{3}, D::Insert{"x", std::nullopt}}),
        IsOk());
    EXPECT_EQ(text.to_string(), "abxfg");
    // A retain with attributes from inside the text past its end is refused by its mark.
    const QuomError::OutOfBound e =
        oob(text.apply_delta({D::Retain{3, std::nullopt}, D::Retain{4, kBold}}));
    EXPECT_EQ(e.pos, 7u);
    EXPECT_EQ(e.len, 5u);
    EXPECT_EQ(
        oob(text.apply_delta({D::Retain{5, std::nullopt}, D::Retain{UINT64_MAX, std::nullopt}}))
            .pos,
        UINT64_MAX);
    // Two marks past the end pad only up to each start.
    ASSERT_THAT(text.apply_delta({D::Retain{5, std::nullopt}, D::Retain{1, kBold},
                                  D::Retain{1, QuomMap{{"italic", QuomValue(true)}}}}),
                IsOk());
    EXPECT_EQ(text.to_string(), "abxfg\n\n");
  }
  const QuomError refused = QuomError::NotImplemented{"`apply_delta` on a detached text container"};
  EXPECT_EQ(to_string(refused), "Not implemented: `apply_delta` on a detached text container");
  EXPECT_THAT(TextHandler::new_detached().apply_delta({D::Insert{"a", std::nullopt}}),
              IsErr(refused));
}

TEST(TextHandlerDelta, Reads) {
  using D = TextDelta;
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "ab", PosType::kUnicode), IsOk());
  EXPECT_EQ(text.get_richtext_value(), QuomValue(QuomList{run("ab")}));
  ASSERT_THAT(text.mark(1, 2, "bold", QuomValue(true)), IsOk());
  EXPECT_EQ(text.get_delta(),
            (std::vector<D>{D::Insert{"a", std::nullopt}, D::Insert{"b", kBold}}));
  ASSERT_THAT(text.mark(0, 1, "bold", QuomValue(true)), IsOk());
  EXPECT_EQ(text.get_delta(), (std::vector<D>{D::Insert{"ab", kBold}}));

  EXPECT_EQ(text.slice_delta(2, 2, PosType::kUnicode).value(), std::vector<D>{});
  EXPECT_THAT(text.slice_delta(3, 2, PosType::kUnicode),
              IsErr(QuomError(QuomError::EndIndexLessThanStartIndex{3, 2})));
  EXPECT_EQ(text.slice_delta(1, 2, PosType::kUnicode).value(),
            (std::vector<D>{D::Insert{"b", kBold}}));
  ASSERT_THAT(text.unmark(0, 1, "bold", PosType::kUnicode), IsOk());
  // Removed keys are left out of slices and rich-text values, kept as null in the delta.
  EXPECT_EQ(text.slice_delta(0, 2, PosType::kUnicode).value(),
            (std::vector<D>{D::Insert{"a", std::nullopt}, D::Insert{"b", kBold}}));
  EXPECT_EQ(text.get_delta(), (std::vector<D>{D::Insert{"a", QuomMap{{"bold", QuomValue()}}},
                                              D::Insert{"b", kBold}}));
  Result<std::vector<D>, QuomError> past = text.slice_delta(0, 3, PosType::kUnicode);
  ASSERT_FALSE(past.ok());
  const auto* e = std::get_if<QuomError::OutOfBound>(&past.error().variant);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pos, 3u);
  EXPECT_EQ(e->len, 2u);
}

TEST(TextHandlerUpdate, OnlyTheDifferenceIsEdited) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcd", PosType::kUnicode), IsOk());
  doc.commit_internal(CommitOptions{}, false);
  ASSERT_THAT(text.update("abcd", TextUpdateOptions{}), IsOk());
  EXPECT_EQ(atoms(doc), 0);
  ASSERT_THAT(text.update("abxd", TextUpdateOptions{}), IsOk());
  EXPECT_EQ(text.to_string(), "abxd");
  auto slot = doc.inner()->txn->lock();
  ASSERT_TRUE(slot->has_value());
  const auto& ops = (*slot)->local_ops();
  ASSERT_EQ(ops.size(), 2u);
  const auto* del = std::get_if<DeleteSpanWithId>(&ops[0].content.as_list()->variant);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->span.pos, 2);
  EXPECT_EQ(del->span.signed_len, 1);
  const auto* ins = std::get_if<InnerListOp::InsertText>(&ops[1].content.as_list()->variant);
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->pos, 2u);
  EXPECT_EQ(ins->unicode_len, 1u);
}

TEST(TextHandlerUpdate, ARefusedEditIsTheUpdatesError) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  doc.inner()->detached.store(true);
  Result<void, TextUpdateError> r = text.update("new", TextUpdateOptions{std::nullopt, true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), TextUpdateError(QuomError(QuomError::AutoCommitNotStarted{})));
  EXPECT_EQ(text.to_string(), "");
  // A detached text updates its local rope.
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "h\xC3\xA9llo", PosType::kUnicode), IsOk());
  ASSERT_TRUE(local.update("hullo world", TextUpdateOptions{}).ok());
  EXPECT_EQ(local.to_string(), "hullo world");
}

TEST(TextHandlerCursor, EndsAndCharacters) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  const ContainerID id = text.id();
  EXPECT_EQ(text.get_cursor_internal(0, Side::kMiddle, true),
            (Cursor{std::nullopt, id, Side::kLeft, 0}));
  EXPECT_EQ(text.get_cursor_internal(0, Side::kRight, false),
            (Cursor{std::nullopt, id, Side::kRight, 0}));
  ASSERT_THAT(text.insert(0, "abc", PosType::kUnicode), IsOk());
  EXPECT_EQ(text.get_cursor_internal(3, Side::kLeft, true),
            (Cursor{std::nullopt, id, Side::kRight, 3}));
  const PeerID peer = doc.peer_id();
  EXPECT_EQ(text.get_cursor_internal(1, Side::kLeft, true),
            (Cursor{ID{peer, 1}, id, Side::kLeft, 1}));
  EXPECT_EQ(TextHandler::new_detached().get_cursor_internal(0, Side::kMiddle, true), std::nullopt);
}

TEST(TextHandlerAttach, StylesOfADetachedTextAreCopied) {
  QuomDoc doc;
  const MapHandler map = *doc.try_get_map("m");
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "ab", PosType::kUnicode), IsOk());
  ASSERT_THAT(local.mark(0, 1, "bold", QuomValue(true)), IsOk());
  doc.start_auto_commit();
  auto slot = doc.inner()->txn->lock();
  Transaction& txn = **slot;
  auto store = [&](const std::string& key) {
    return [&, key](const ContainerID& id) {
      const InternalString k(key);
      return txn.apply_local_op(map.attached()->idx, MapSet{k, QuomValue(id)},
                                EventHint::Map{k, QuomValue(id)}, doc);
    };
  };
  Result<Handler, QuomError> child =
      handler::insert_child_with_txn(txn, map.attached(), "inner_state", local, store("a"));
  ASSERT_THAT(child, IsOk());
  const TextHandler copy = *child.value().get_if<TextHandler>();
  EXPECT_EQ(copy.get_richtext_value(), QuomValue(QuomList{run("a", kBold), run("b")}));
  size_t marks = 0;
  for (const Op& op : txn.local_ops()) {
    const InnerListOp* list = op.content.as_list();
    if (list && std::holds_alternative<InnerListOp::StyleStart>(list->variant)) ++marks;
  }
  EXPECT_EQ(marks, 1u);
  // An attached source is copied through its delta.
  Result<Handler, QuomError> again =
      handler::insert_child_with_txn(txn, map.attached(), "inner_state", copy, store("b"));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again.value().get_if<TextHandler>()->get_richtext_value(),
            QuomValue(QuomList{run("a", kBold), run("b")}));
}

}  // namespace text_handler_marks_test_local
}  // namespace
}  // namespace quom
