#include "quom-internal/handler/text_handler.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace text_handler_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using richtext::PosType;

TextHandler body(const QuomDoc& doc) {
  return *doc.try_get_text("body");
}

TEST(HandlerModel, DetachedHandlesAndTheirIds) {
  EXPECT_THAT(Handler::new_unattached(ContainerType::Unknown(7)),
              IsErr(QuomError(QuomError::ArgErr{
                  "Cannot create a container of type Unknown(7): the type is unknown to this "
                  "version of Quom"})));
  EXPECT_EQ(to_string(handler::unknown_container_creation_err(ContainerType::Unknown(7))),
            "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown "
            "to this version of Quom)");
  Handler a = Handler::new_unattached(ContainerType::Map).value();
  Handler b = Handler::new_unattached(ContainerType::Map).value();
  const ContainerID detached =
      ContainerID::new_normal(ID{18446744073709551615ull, 0}, ContainerType::Map);
  EXPECT_EQ(a.id(), detached);
  EXPECT_EQ(b.id(), detached);
  EXPECT_FALSE(a == b);  // two local values
  EXPECT_EQ(ValueOrHandler(a).to_value(), QuomValue(detached));
  EXPECT_FALSE(a.is_attached());
}

TEST(HandlerModel, DebugTexts) {
  QuomDoc doc;
  EXPECT_EQ(debug_string(Handler(TextHandler::new_detached())), "Text(TextHandler(Unattached))");
  EXPECT_EQ(debug_string(Handler(*doc.try_get_map("m"))), "Map(MapHandler cid:root-m:Map)");
  EXPECT_EQ(debug_string(Handler::new_unattached(ContainerType::List).value()),
            "List(ListHandler Detached)");
  EXPECT_EQ(debug_string(Handler(body(doc))), "Text(TextHandler(Root(\"body\" Text)))");
}

TEST(HandlerModel, RegularValuesHoldNoContainer) {
  const QuomValue container(ContainerID::new_root("t", ContainerType::Text));
  QuomMap inner_map{{"c", container}};
  const QuomValue bad(QuomList{QuomValue(std::move(inner_map))});
  const QuomError refused = QuomError::ArgErr{
      "Cannot use a QuomValue::Container as a regular value. To create a child container, use "
      "insert_container/set_container, or ensure_mergeable_* on maps for mergeable children"};
  EXPECT_THAT(handler::ensure_no_regular_container_value(bad), IsErr(refused));
  EXPECT_EQ(to_string(refused).rfind("Invalid argument (Cannot use a QuomValue::Container", 0), 0u);
  EXPECT_THAT(handler::ensure_no_regular_container_value(QuomValue()), IsOk());
  EXPECT_THAT(handler::ensure_no_regular_container_value(QuomValue(QuomList{})), IsOk());
  EXPECT_THAT(handler::ensure_no_regular_container_value(
                  QuomValue(QuomMap{{"a", QuomValue("x")}, {"b", QuomValue("y")}})),
              IsOk());
  // 100,000 lists deep: walked without recursion.
  QuomValue deep = container;
  for (int i = 0; i < 100'000; ++i) deep = QuomValue(QuomList{std::move(deep)});
  EXPECT_THAT(handler::ensure_no_regular_container_value(deep), IsErr(refused));
}

TEST(HandlerModel, AHandleOfAnotherDocumentIsRefused) {
  QuomDoc doc;
  QuomDoc other;
  const QuomError refused =
      QuomError::ArgErr{"Cannot insert a container attached to another QuomDoc"};
  EXPECT_EQ(to_string(refused),
            "Invalid argument (Cannot insert a container attached to another QuomDoc)");
  EXPECT_THAT(
      handler::ensure_handler_not_attached_to_other_doc(Handler(*other.try_get_map("m")), doc),
      IsErr(refused));
  EXPECT_THAT(
      handler::ensure_handler_not_attached_to_other_doc(Handler(*doc.try_get_map("m")), doc),
      IsOk());
  // A detached map holding such a handle fails the same way.
  Handler local = Handler::new_unattached(ContainerType::Map).value();
  local.get_if<MapHandler>()->inner.detached()->lock()->entries.emplace(
      "child", ValueOrHandler(Handler(*other.try_get_text("t"))));
  EXPECT_THAT(handler::ensure_handler_not_attached_to_other_doc(local, doc), IsErr(refused));
  EXPECT_THAT(
      handler::ensure_handler_not_attached_to_other_doc(Handler(TextHandler::new_detached()), doc),
      IsOk());
}

TEST(TextHandlerPattern, TheFirstEditStartsAutoCommit) {
  QuomDoc doc;
  ASSERT_FALSE(doc.auto_commit());
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "hi", PosType::kUnicode), IsOk());
  EXPECT_TRUE(doc.auto_commit());
  {
    auto slot = doc.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->origin, InternalString(""));
  }
  EXPECT_EQ(text.to_string(), "hi");
}

TEST(TextHandlerPattern, AReadOnlyDetachedDocumentRefusesEditsButReads) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  doc.inner()->detached.store(true);
  EXPECT_THAT(text.insert(0, "x", PosType::kUnicode),
              IsErr(QuomError(QuomError::AutoCommitNotStarted{})));
  EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
  EXPECT_EQ(text.len_unicode(), 0u);
  EXPECT_EQ(text.to_string(), "");
}

TEST(TextHandlerPattern, TransactionFormsRefuseADetachedHandle) {
  QuomDoc doc;
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "abc", PosType::kUnicode), IsOk());
  doc.start_auto_commit();
  auto slot = doc.inner()->txn->lock();
  Transaction& txn = **slot;
  const QuomError misuse = QuomError::MisuseDetachedContainer{"inner_state"};
  EXPECT_THAT(local.insert_with_txn(txn, 1, "x", PosType::kUnicode), IsErr(misuse));
  EXPECT_THAT(local.insert_with_txn(txn, 1, "x", PosType::kBytes), IsErr(misuse));
  EXPECT_THAT(local.delete_with_txn_inline(txn, 0, 2, PosType::kUnicode), IsErr(misuse));
  EXPECT_EQ(local.to_string(), "abc");
}

TEST(TextHandlerInsert, LengthChecks) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abc", PosType::kUnicode), IsOk());
  EXPECT_OOB(text.insert(5, "", PosType::kUnicode), 5, 3);
  {
    auto slot = doc.inner()->txn->lock();
    EXPECT_THAT(text.insert_with_txn(**slot, 50, "", PosType::kUnicode), IsOk());
  }
  ASSERT_THAT(text.insert(3, "d", PosType::kUnicode), IsOk());
  EXPECT_EQ(text.to_string(), "abcd");
  EXPECT_OOB(text.insert(5, "e", PosType::kUnicode), 5, 4);
  const TextHandler local = TextHandler::new_detached();
  EXPECT_OOB(local.insert(1, "e", PosType::kUnicode), 1, 0);
  // An Entity position past the rope's entity total is refused, not passed to the rope.
  EXPECT_OOB(text.insert(9, "e", PosType::kEntity), 9, 4);
  ASSERT_THAT(text.insert(4, "e", PosType::kEntity), IsOk());
  EXPECT_EQ(text.to_string(), "abcde");
}

// Inserted text must be valid UTF-8, whatever its length: a single byte is counted without the
// general pass only when it is ASCII. The counts reach the text's lengths in every unit.
TEST(TextHandlerInsert, OnlyValidUtf8IsInserted) {
  const QuomError refused = QuomError::ArgErr{"The inserted text is not valid UTF-8"};
  struct Case {
    std::string_view name;
    std::string text;
    bool valid;
    uint64_t unicode, utf16;
  };
  const std::vector<Case> cases = {
      {"one ASCII byte", "a", true, 1, 1},
      {"a lone continuation byte", "\x80", false, 0, 0},
      {"a lone 0xFF", "\xFF", false, 0, 0},
      {"the first byte of two", "\xC3", false, 0, 0},
      {"a two-byte character", "\xC3\xA9", true, 1, 1},
      {"a four-byte character", "\xF0\x9F\x98\x80", true, 1, 2},
      {"ASCII, then a cut character", "ab\xE2\x82", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuomDoc doc;
    for (const TextHandler& text : {body(doc), TextHandler::new_detached()}) {
      ASSERT_THAT(text.insert(0, "xy", PosType::kUnicode), IsOk());
      if (c.valid) {
        EXPECT_THAT(text.insert(1, c.text, PosType::kUnicode), IsOk());
        EXPECT_EQ(text.to_string(), "x" + c.text + "y");
      } else {
        EXPECT_THAT(text.insert(1, c.text, PosType::kUnicode), IsErr(refused));
        EXPECT_EQ(text.to_string(), "xy");
      }
      EXPECT_EQ(text.len(PosType::kUnicode), 2 + c.unicode);
      EXPECT_EQ(text.len(PosType::kUtf16), 2 + c.utf16);
      EXPECT_EQ(text.len(PosType::kBytes), 2 + (c.valid ? c.text.size() : 0));
    }
    {
      auto slot = doc.inner()->txn->lock();
      if (c.valid) {
        EXPECT_THAT(body(doc).insert_with_txn(**slot, 0, c.text, PosType::kUnicode), IsOk());
      } else {
        EXPECT_THAT(body(doc).insert_with_txn(**slot, 0, c.text, PosType::kUnicode),
                    IsErr(refused));
      }
    }
  }
}

// Five characters, the second é (six bytes), attached (decoded or not) and detached.
TEST(TextHandlerUnits, BoundariesAndConversions) {
  QuomDoc doc;
  std::vector<std::pair<std::string, TextHandler>> texts;
  texts.emplace_back("attached", body(doc));
  texts.emplace_back("detached", TextHandler::new_detached());
  for (auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    ASSERT_THAT(text.insert(0,
                            "a\xC3\xA9"
                            "cde",
                            PosType::kUnicode),
                IsOk());
    EXPECT_EQ(text.len_utf8(), 6u);
    EXPECT_EQ(text.len_utf16(), 5u);
    EXPECT_THAT(text.insert(2, "x", PosType::kBytes),
                IsErr(QuomError(QuomError::UTF8InUnicodeCodePoint{2})));
    EXPECT_EQ(text.convert_pos(2, PosType::kBytes, PosType::kUnicode), 1u);
    EXPECT_EQ(text.convert_pos(3, PosType::kBytes, PosType::kUnicode), 2u);
    EXPECT_EQ(text.convert_pos(2, PosType::kUnicode, PosType::kBytes), 3u);
    EXPECT_EQ(text.convert_pos(1, PosType::kEntity, PosType::kUnicode), std::nullopt);
    EXPECT_EQ(text.convert_pos(1, PosType::kUnicode, PosType::kEntity), std::nullopt);
    EXPECT_EQ(text.convert_pos(7, PosType::kBytes, PosType::kUnicode), std::nullopt);
    ASSERT_THAT(text.insert(3, "x", PosType::kBytes), IsOk());
    EXPECT_EQ(text.to_string(), "a\xC3\xA9xcde");
    EXPECT_EQ(text.convert_pos(7, PosType::kUnicode, PosType::kUtf16), std::nullopt);
    EXPECT_EQ(text.convert_pos(6, PosType::kUnicode, PosType::kUtf16), 6u);
    // U+1F600 takes two UTF-16 units: between them is no position.
    ASSERT_THAT(text.insert(0, "\xF0\x9F\x98\x80", PosType::kUnicode), IsOk());
    EXPECT_THAT(text.insert(1, "y", PosType::kUtf16),
                IsErr(QuomError(QuomError::UTF16InUnicodeCodePoint{1})));
    EXPECT_THAT(text.delete_(1, 1, PosType::kUtf16),
                IsErr(QuomError(QuomError::UTF16InUnicodeCodePoint{1})));
    EXPECT_EQ(text.convert_pos(2, PosType::kUtf16, PosType::kBytes), 4u);
    EXPECT_EQ(text.len(PosType::kEntity), 7u);
  }
  // An attached text read without a decoded state converts on its plain value.
  doc.commit_internal(CommitOptions{}, false);
  QuomDoc fresh;
  const TextHandler plain = body(fresh);
  auto slot = fresh.inner()->txn->lock();
  EXPECT_FALSE(plain.attached()->has_decoded_state() && plain.len_unicode() > 0);
  EXPECT_EQ(handler::unicode_to_text_pos("a\xC3\xA9"
                                         "c",
                                         2, PosType::kBytes),
            3u);
  EXPECT_EQ(handler::unicode_to_text_pos("a\xC3\xA9"
                                         "c",
                                         4, PosType::kBytes),
            std::nullopt);
  EXPECT_EQ(handler::unicode_to_text_pos("\xF0\x9F\x98\x80"
                                         "c",
                                         1, PosType::kUtf16),
            2u);
  EXPECT_EQ(handler::unicode_to_text_pos("ab", 2, PosType::kEvent), 2u);
}

TEST(TextHandlerDelete, RangeChecks) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  EXPECT_THAT(text.delete_(0, 0, PosType::kUnicode), IsOk());
  EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
  ASSERT_THAT(text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  EXPECT_OOB(text.delete_(3, 5, PosType::kUnicode), 8, 6);
  EXPECT_OOB(text.delete_(3, 18446744073709551615ull, PosType::kUnicode), 18446744073709551615ull,
             6);
  ASSERT_THAT(text.delete_(1, 2, PosType::kUnicode), IsOk());
  EXPECT_EQ(text.to_string(), "adef");
  const TextHandler local = TextHandler::new_detached();
  ASSERT_THAT(local.insert(0, "abcdef", PosType::kUnicode), IsOk());
  EXPECT_OOB(local.delete_(3, 5, PosType::kUnicode), 8, 6);
  ASSERT_THAT(local.delete_(1, 2, PosType::kUnicode), IsOk());
  EXPECT_EQ(local.to_string(), "adef");
}

// Marks as raw style ops over entity range [start, end) of `text`, inside `txn`.
void mark(Transaction& txn, const TextHandler& text, uint32_t start, uint32_t end,
          std::string_view key, StyleExpand expand) {
  const BasicHandler& a = *text.attached();
  const InternalString k(key);
  ASSERT_THAT(txn.apply_local_op(
                  a.idx,
                  RawListOp(RawListOp::StyleStart{start, end, k, QuomValue(true),
                                                  TextStyleInfoFlag::from_expand(expand, false)}),
                  EventHint::Mark{start, end, Style{k, QuomValue(true)}}, a.doc),
              IsOk());
  ASSERT_THAT(
      txn.apply_local_op(a.idx, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{}, a.doc),
      IsOk());
}

size_t entity_len(const TextHandler& text) {
  auto state = text.attached()->doc.inner()->state->lock();
  return state->store.get_or_create_mut(text.attached()->idx)
      .as<RichtextContainerState>()
      ->rope()
      .len_entity();
}

TEST(TextHandlerStyles, TypingAtTheEndOfAMarkFollowsItsExpandRule) {
  struct Case {
    std::string_view key;
    StyleExpand expand;
    bool styled;
  };
  for (const Case& c :
       {Case{"bold", StyleExpand::kAfter, true}, Case{"link", StyleExpand::kNone, false}}) {
    SCOPED_TRACE(c.key);
    QuomDoc doc;
    const TextHandler text = body(doc);
    ASSERT_THAT(text.insert(0, "abc", PosType::kUnicode), IsOk());
    auto slot = doc.inner()->txn->lock();
    Transaction& txn = **slot;
    mark(txn, text, 0, 3, c.key, c.expand);
    ASSERT_THAT(text.insert_with_txn(txn, 3, "x", PosType::kUnicode), IsOk());
    const EventHint& last = txn.event_hints.at(text.attached()->idx).back();
    const auto* typed = std::get_if<EventHint::InsertText>(&last.variant);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->pos, 3u);
    EXPECT_EQ(typed->styles.map.count(InternalString(c.key)), c.styled ? 1u : 0u);
    // The override list asks for what the caller wants and the run lacks or has too much of.
    const QuomMap italic{{"italic", QuomValue(true)}};
    Result<StyleOverrides, QuomError> overrides =
        text.insert_with_txn_and_attr(txn, 4, "y", &italic, PosType::kUnicode);
    ASSERT_THAT(overrides, IsOk());
    StyleOverrides expected;
    if (c.styled) expected.emplace_back(InternalString(c.key), QuomValue());
    expected.emplace_back(InternalString("italic"), QuomValue(true));
    EXPECT_EQ(overrides.value(), expected);
  }
}

// Typing through the handle into a styled text takes the styles where it lands, as the
// transaction form does: inside a mark and at the end of one that expands after.
TEST(TextHandlerStyles, TypingThroughTheHandleIntoAStyledTextTakesItsStyles) {
  struct Case {
    uint64_t pos;
    bool bold;
  };
  for (const Case& c : {Case{1, true}, Case{3, true}, Case{0, false}}) {
    SCOPED_TRACE(c.pos);
    QuomDoc doc;
    const TextHandler text = body(doc);
    ASSERT_THAT(text.insert(0, "abc", PosType::kUnicode), IsOk());
    ASSERT_THAT(text.mark(0, 3, "bold", QuomValue(true)), IsOk());
    ASSERT_THAT(text.insert(c.pos, "x", PosType::kUnicode), IsOk());
    auto slot = doc.inner()->txn->lock();
    const EventHint& last = (*slot)->event_hints.at(text.attached()->idx).back();
    const auto* typed = std::get_if<EventHint::InsertText>(&last.variant);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->pos, c.pos);
    EXPECT_EQ(typed->styles.map.count(InternalString("bold")), c.bold ? 1u : 0u);
  }
}

TEST(TextHandlerStyles, DeletingAcrossAMarkKeepsItsAnchors) {
  QuomDoc doc;
  const TextHandler text = body(doc);
  ASSERT_THAT(text.insert(0, "abcdef", PosType::kUnicode), IsOk());
  {
    auto slot = doc.inner()->txn->lock();
    mark(**slot, text, 2, 4, "bold", StyleExpand::kAfter);  // a b [ c d ] e f
  }
  ASSERT_EQ(entity_len(text), 8u);
  EXPECT_EQ(text.len(PosType::kEntity), 6u);  // attached: the Unicode length
  ASSERT_THAT(text.delete_(1, 4, PosType::kUnicode), IsOk());
  EXPECT_EQ(text.to_string(), "af");
  EXPECT_EQ(entity_len(text), 4u);
  // Positions past the anchors are valid Entity positions.
  ASSERT_THAT(text.insert(4, "g", PosType::kEntity), IsOk());
  EXPECT_EQ(text.to_string(), "afg");
  EXPECT_OOB(text.insert(6, "h", PosType::kEntity), 6, 5);
}

// Byte and UTF-16 units of one character.
uint64_t units(char32_t c, PosType unit) {
  if (unit == PosType::kBytes) return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (unit == PosType::kUtf16) return c >= 0x10000 ? 2 : 1;
  return 1;
}
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(TextHandlerModel, RandomEditsAgreeWithAVectorInEveryUnit) {
  const char32_t kAlphabet[] = {U'a', U'b', U'\u00E9', U'\u4E2D', U'\U0001F600'};
  const PosType kUnits[] = {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent};
  QuomDoc doc;
  std::vector<std::pair<std::string, TextHandler>> texts;
  texts.emplace_back("attached", body(doc));
  texts.emplace_back("detached", TextHandler::new_detached());
  for (auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    std::mt19937_64 rng(7);
    std::vector<char32_t> model;
    auto offset = [&](size_t chars, PosType unit) {
      uint64_t n = 0;
      for (size_t i = 0; i < chars; ++i) n += units(model[i], unit);
      return n;
    };
    for (int step = 0; step < 600; ++step) {
      const PosType unit = kUnits[rng() % 4];
      if (model.empty() || rng() % 3 != 0) {
        const size_t at = rng() % (model.size() + 1);
        std::string s;
        std::vector<char32_t> chars;
        for (size_t n = 1 + rng() % 4; n > 0; --n) {
          chars.push_back(kAlphabet[rng() % 5]);
          s += utf8(chars.back());
        }
        ASSERT_THAT(text.insert(offset(at, unit), s, unit), IsOk());
        model.insert(model.begin() + static_cast<ptrdiff_t>(at), chars.begin(), chars.end());
      } else {
        const size_t at = rng() % model.size();
        const size_t n = 1 + rng() % std::min<size_t>(5, model.size() - at);
        const uint64_t from = offset(at, unit);
        ASSERT_THAT(text.delete_(from, offset(at + n, unit) - from, unit), IsOk());
        model.erase(model.begin() + static_cast<ptrdiff_t>(at),
                    model.begin() + static_cast<ptrdiff_t>(at + n));
      }
      std::string expected;
      for (char32_t c : model) expected += utf8(c);
      ASSERT_EQ(text.to_string(), expected) << "step " << step;
      for (PosType u : kUnits) ASSERT_EQ(text.len(u), offset(model.size(), u));
      const size_t probe = rng() % (model.size() + 1);
      for (PosType from : kUnits) {
        for (PosType to : kUnits) {
          ASSERT_EQ(text.convert_pos(offset(probe, from), from, to), offset(probe, to));
        }
      }
    }
  }
}

}  // namespace text_handler_test_local
}  // namespace
}  // namespace quom
