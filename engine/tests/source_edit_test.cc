#include "engine/source_edit.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/result_matchers.h"
#include "engine/deck.h"
#include "engine/document.h"
#include "engine/internal/commit_renewing.h"

namespace tessavant::engine::source {
namespace {
namespace source_edit_test_local {

using quom::testing::IsOk;

constexpr std::string_view kDoc =
    "<document>\n"
    "<p id=\"x\">aaa and hello</p>\n"
    "<p id=\"y\">hello <span bold=\"true\">world</span></p>\n"
    "</document>";

constexpr std::string_view kDeck =
    "<!doctype html>\n"
    "<html>\n"
    "<head>\n"
    "</head>\n"
    "<body>\n"
    "<section id=\"s1\">\n"
    "<p id=\"x\" style=\"left: 0px; top: 0px; width: 100px; height: 20px\">one</p>\n"
    "<p id=\"s1-only\">two</p>\n"
    "</section>\n"
    "<section id=\"s2\">\n"
    "<p id=\"x\">one two</p>\n"
    "</section>\n"
    "</body>\n"
    "</html>";

constexpr std::string_view kWorkbook =
    "<workbook>\n"
    "<sheet id=\"a\" name=\"A\">\n"
    "<cell address=\"A1\" text=\"false\" officeFormula=\"false\" "
    "style=\"{&quot;bold&quot;:false,&quot;italic&quot;:false,&quot;color&quot;:null,&quot;fill&"
    "quot;:null,&quot;numberFormat&quot;:&quot;&quot;}\">12</cell>\n"
    "</sheet>\n"
    "<sheet id=\"b\" name=\"B\">\n"
    "<cell address=\"A1\" text=\"false\" officeFormula=\"false\" "
    "style=\"{&quot;bold&quot;:false,&quot;italic&quot;:false,&quot;color&quot;:null,&quot;fill&"
    "quot;:null,&quot;numberFormat&quot;:&quot;&quot;}\">12</cell>\n"
    "</sheet>\n"
    "</workbook>";

Document loaded(std::string_view text) {
  auto document = Document::load(std::string(text) + "\n");
  if (!document.ok()) {
    ADD_FAILURE() << document::to_string(document.error());
    return Document::new_(Kind::Doc);
  }
  return *std::move(document);
}

// The text with the one occurrence of `from` after `after` (which occurs once) made `to`.
std::string edited(std::string_view text, std::string_view after, std::string_view from,
                   std::string_view to) {
  std::string out(text);
  const size_t at = out.find(from, out.find(after));
  out.replace(at, from.size(), to);
  return out;
}

TEST(SourceEdit, FixturesAreInTheWritersForm) {
  for (std::string_view text : {kDoc, kDeck, kWorkbook}) {
    EXPECT_EQ(of(loaded(text)), text);
  }
}

TEST(SourceEdit, OccurrencesCountOverlapsAndStepByCharacter) {
  const struct {
    std::string_view text, find;
    uint64_t count;
  } cases[] = {
      {"aaa", "aa", 2},
      {"aaaa", "aa", 3},
      {"abc", "", 0},
      {"", "a", 0},
      {"abab", "ab", 2},
      {"abc", "abcd", 0},
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9", 2},  // two é: the step is the character, not a byte
      {"x\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\xE2\x82\xAC", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(occurrences(c.text, c.find), c.count);
  }
}

// One batch on a fixture: it fails with `message`, or succeeds and the source becomes `after`.
struct Case {
  std::string_view name;
  std::string_view source;
  std::vector<Replace> edits;
  std::string message;  // empty: the batch succeeds
  std::string after;
};

TEST(SourceEdit, Batches) {
  const Case cases[] = {
      {"empty find",
       kDoc,
       {{"", "b", {}}},
       "edit 1: the text to find is not in the source; "
       "inspect again and copy it exactly",
       ""},
      {"overlapping pair",
       kDoc,
       {{"aa", "b", {}}},
       "edit 1: the text to find occurs 2 times; "
       "include more around it so it occurs once",
       ""},
      {"twice in the source",
       kDoc,
       {{"hello", "bye", {}}},
       "edit 1: the text to find occurs 2 "
       "times; include more around it so it occurs once",
       ""},
      {"scoped to its element",
       kDoc,
       {{"hello", "bye", "y"}},
       "",
       edited(kDoc, "id=\"y\"", "hello", "bye")},
      {"the root is an element too",
       kWorkbook,
       {{"name=\"B\"", "name=\"C\"", {}}},
       "",
       edited(kWorkbook, "id=\"b\"", "name=\"B\"", "name=\"C\"")},
      {"a sheet scopes",
       kWorkbook,
       {{">12<", ">13<", "b"}},
       "",
       edited(kWorkbook, "id=\"b\"", ">12<", ">13<")},
      {"second finds what the first inserted",
       kDoc,
       {{"aaa and", "bbb or", {}}, {"bbb", "ccc", "x"}},
       "",
       edited(kDoc, "id=\"x\"", "aaa and", "ccc or")},
      {"second finds what the first removed",
       kDoc,
       {{"aaa and ", "", {}}, {"aaa", "c", {}}},
       "edit 2: the text to find is not in the source; inspect again and copy it exactly",
       ""},
      {"unknown id", kDoc, {{"a", "b", "q9"}}, "edit 1: there is no element q9; inspect again", ""},
      {"unknown id names its edit",
       kDoc,
       {{"aaa", "b", {}}, {"b", "c", "q9"}},
       "edit 2: there is no element q9; inspect again",
       ""},
      {"replacement equal to the text", kDoc, {{"world", "world", {}}}, "", std::string(kDoc)},
      {"empty batch on a deck", kDeck, {}, "", std::string(kDeck)},
      {"empty batch on a text document", kDoc, {}, "", std::string(kDoc)},
      {"empty batch on a workbook", kWorkbook, {}, "", std::string(kWorkbook)},
      {"deck element on two slides",
       kDeck,
       {{"one", "1", "x"}},
       "element x is on more than one slide; use the id of its slide",
       ""},
      {"deck slide scopes",
       kDeck,
       {{"two", "2", "s2"}},
       "",
       edited(kDeck, "id=\"s2\"", "two", "2")},
      {"deck element scopes",
       kDeck,
       {{"two", "2", "s1-only"}},
       "",
       edited(kDeck, "id=\"s1-only\"", "two", "2")},
      {"deck unknown id",
       kDeck,
       {{"one", "1", "s3"}},
       "edit 1: there is no element s3; inspect again",
       ""},
      {"a broken final text",
       kDoc,
       {{"world</span>", "world", {}}},
       "line 3: ill-formed document: expected `</span>`, but `</p>` was found",
       ""},
      {"a broken current text for a scope",
       kDoc,
       {{"world</span>", "world", {}}, {"a", "b", "x"}},
       "line 3: ill-formed document: expected `</span>`, but `</p>` was found",
       ""},
      {"a final text with a repeated id",
       kDoc,
       {{"id=\"y\"", "id=\"x\"", {}}},
       "line 3: id x appears twice",
       ""},
      {"a final text the reconcile refuses",
       kDoc,
       {{"<document>", "<workbook>", {}}, {"</document>", "</workbook>", {}}},
       "a document's XML is one <document> of <p> paragraphs",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = loaded(c.source);
    const std::string before = of(document);
    const auto vv = document.doc().oplog_vv();
    auto written = write(document, c.edits);
    if (c.message.empty()) {
      ASSERT_THAT(written, IsOk()) << to_string(written.error());
      internal::commit_renewing(document.doc());
      EXPECT_EQ(of(document), c.after);
      // An unchanged source costs no operation.
      if (c.after == before) {
        EXPECT_EQ(document.doc().oplog_vv(), vv);
      }
      continue;
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(to_string(written.error()), c.message);
    // The failures above all come before the reconcile: nothing reached the document.
    internal::commit_renewing(document.doc());
    EXPECT_EQ(document.doc().oplog_vv(), vv);
    EXPECT_EQ(of(document), before);
  }
}

// The host's road: the batch planned once, made on a fork taken after the plan and then in the
// planned document, gives each what a write gives; a plan that fails fails as the write does,
// and planning touches nothing.
TEST(SourceEdit, APlanMadeInAForkAndItsDocument) {
  const struct {
    std::string_view name, source;
    std::vector<Replace> edits;
    std::string message;  // empty: the plan holds
  } cases[] = {
      {"text document", kDoc, {{"hello", "bye", "y"}, {"aaa", "a</p>\n<p id=\"z\">b", {}}}, ""},
      {"deck", kDeck, {{"two", "2", "s1-only"}}, ""},
      {"workbook", kWorkbook, {{">12<", ">13<", "b"}}, ""},
      {"unknown id", kDoc, {{"a", "b", "q9"}}, "edit 1: there is no element q9; inspect again"},
      {"a final text with a repeated id",
       kDoc,
       {{"id=\"y\"", "id=\"x\"", {}}},
       "line 3: id x appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document written_to = loaded(c.source);
    const auto write_result = write(written_to, c.edits);
    Document document = loaded(c.source);
    const auto vv = document.doc().oplog_vv();
    auto planned = plan(document, c.edits);
    internal::commit_renewing(document.doc());
    EXPECT_EQ(document.doc().oplog_vv(), vv);
    EXPECT_EQ(of(document), c.source);
    if (!c.message.empty()) {
      ASSERT_FALSE(planned.ok());
      EXPECT_EQ(to_string(planned.error()), c.message);
      ASSERT_FALSE(write_result.ok());
      EXPECT_EQ(to_string(write_result.error()), c.message);
      continue;
    }
    ASSERT_THAT(planned, IsOk()) << to_string(planned.error());
    ASSERT_THAT(write_result, IsOk());
    const Document fork(document.doc().fork().value(), document.kind());
    ASSERT_THAT(apply(fork, *planned), IsOk());
    ASSERT_THAT(apply(document, *planned), IsOk());
    internal::commit_renewing(fork.doc());
    internal::commit_renewing(document.doc());
    EXPECT_EQ(of(fork), of(written_to));
    EXPECT_EQ(of(document), of(written_to));
  }
}

// A document that changed after the plan still comes to hold the planned text (its body read
// again), and a plan is refused by a document of another kind.
TEST(SourceEdit, APlanMadeInAChangedDocumentOrAnotherKind) {
  const std::vector<Replace> edits = {{"hello", "bye", "y"}};
  Document document = loaded(kDoc);
  auto planned = plan(document, edits);
  ASSERT_THAT(planned, IsOk());
  const std::vector<Replace> elsewhere = {{"aaa", "a<span bold=\"true\">a</span>", "x"}};
  ASSERT_THAT(write(document, elsewhere), IsOk());
  internal::commit_renewing(document.doc());
  ASSERT_THAT(apply(document, *planned), IsOk());
  internal::commit_renewing(document.doc());
  EXPECT_EQ(of(document), edited(kDoc, "id=\"y\"", "hello", "bye"));

  auto refused = apply(loaded(kWorkbook), *planned);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(to_string(refused.error()), "the edits were worked out for a document of another kind");
}

// An id that is both a slide's and an element's scopes to the slide. (The source never shows both:
// the reader refuses an element id that names a slide, and the deck writes such an element under
// its creation id.)
TEST(SourceEdit, DeckIdOfASlideAndAnElementScopesToTheSlide) {
  Document document = loaded(kDeck);
  const quom::api::QuomMap element = deck::read(document.slides())[1].elements[0].map;
  ASSERT_THAT(element.insert("id", quom::QuomValue("s1")), IsOk());
  const std::vector<Replace> edits = {{"one", "1", "s1"}};
  ASSERT_THAT(write(document, edits), IsOk());
  const std::string text = of(document);
  EXPECT_NE(text.find("height: 20px\">1</p>"), std::string::npos) << text;
  EXPECT_NE(text.find(">one two</p>"), std::string::npos) << text;
}

TEST(SourceEdit, FindCarriesTheEditIndexAndCount) {
  Document document = loaded(kDoc);
  const std::vector<Replace> edits = {{"aaa", "aaaa", {}}, {"aa", "b", "x"}};
  auto written = write(document, edits);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), Error(Error::Find{.edit = 1, .count = 3}));
}

// What loading the saved file would refuse is refused at the write, whatever the kind: a
// replacement that is not UTF-8, or one that cuts a character of the source in two.
TEST(SourceEdit, AnEditThatIsNotUtf8IsRefusedAndChangesNothing) {
  constexpr std::string_view kCafe = "<document>\n<p id=\"x\">caf\xc3\xa9 au lait</p>\n</document>";
  const struct {
    std::string_view name;
    std::string_view source;
    Replace edit;
    std::string_view error;
  } cases[] = {
      {"a text document", kDoc, {"and", "\xff", {}}, "line 2: the text is not UTF-8"},
      {"half a character of a text document",
       kCafe,
       {"\xa9 au", " au", {}},
       "line 2: the text is not UTF-8"},
      {"a workbook",
       kWorkbook,
       {"name=\"B\"", "name=\"\xc0\xaf\"", {}},
       "line 5: the text is not UTF-8"},
      {"a deck", kDeck, {"one two", "one \xed\xa0\x80", {}}, "line 11: the text is not UTF-8"},
      {"a deck, scoped to an element",
       kDeck,
       {"two", "\xe2\x82", "s1-only"},
       "line 8: the text is not UTF-8"},
      {"an attribute of a deck",
       kDeck,
       {"id=\"s1-only\"", "id=\"s1-only\" title=\"\xf8\"", {}},
       "line 8: the text is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = loaded(c.source);
    const auto vv = document.doc().oplog_vv();
    auto written = write(document, std::span(&c.edit, 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(to_string(written.error()), c.error);
    internal::commit_renewing(document.doc());
    EXPECT_EQ(document.doc().oplog_vv(), vv);
    EXPECT_EQ(of(document), c.source);
    auto saved = document.save();
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(Document::load(*saved).ok());
  }
}

TEST(SourceEdit, RemovingAClosingTagLeavesTheDocumentAsItWas) {
  constexpr std::string_view kSource = "<document>\n<p id=\"x\">a</p>\n</document>";
  Document document = loaded(kSource);
  const auto vv = document.doc().oplog_vv();
  const std::vector<Replace> edits = {{"</p>", "", {}}};
  auto written = write(document, edits);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(to_string(written.error()),
            "line 3: ill-formed document: expected `</p>`, but `</document>` was found");
  internal::commit_renewing(document.doc());
  EXPECT_EQ(document.doc().oplog_vv(), vv);
  EXPECT_EQ(of(document), kSource);
}

}  // namespace source_edit_test_local
}  // namespace
}  // namespace tessavant::engine::source
