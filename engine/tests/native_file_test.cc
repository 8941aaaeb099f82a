#include "engine/native_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/testing/result_matchers.h"
#include "engine/deck.h"
#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/source_edit.h"
#include "engine/tests/corpus.h"
#include "engine/tests/sheet_fixtures.h"

namespace tessavant::engine {
namespace {
namespace native_file_test_local {

using quom::testing::IsOk;

constexpr std::string_view kWrongRoot = "the source root is <document> or <workbook>";
constexpr std::string_view kDocType =
    "document types and external entities are not part of Tessavant source";
constexpr std::string_view kDeckBody =
    "<head>\n</head>\n<body>\n<section id=\"s\">\n<p id=\"t\">hi</p>\n</section>\n</body>\n"
    "</html>\n";

std::string deck(std::string_view before) {
  return std::string(before) + std::string(kDeckBody);
}

std::vector<std::string> sheet_names(const Document& document) {
  std::vector<std::string> out;
  for (const sheet::Sheet& s : sheet::read(document.doc())) out.push_back(s.name);
  return out;
}

TEST(NativeFile, LoadTellsTheKindByContent) {
  const struct {
    std::string_view name;
    std::string bytes;
    std::optional<Kind> kind;  // none: the load fails with `message`
    std::string message;
    std::optional<std::string> original;
  } cases[] = {
      {"deck after blank lines, doctype in capitals", deck("\n\n \t<!DOCTYPE HTML>\n<html>\n"),
       Kind::Slides, "", std::nullopt},
      {"deck after Unicode white space", deck("\xE2\x80\x83\xC2\xA0<!doctype html>\n<html>\n"),
       Kind::Slides, "", std::nullopt},
      {"upper-case html start tag with attributes", deck("<HTML original=\"a.pptx\">\n"),
       Kind::Slides, "", "a.pptx"},
      {"two blanks in the doctype", deck("<!doctype  html>\n<html>\n"), std::nullopt,
       std::string(kDocType), std::nullopt},
      {"a byte-order mark before a deck", deck("\xEF\xBB\xBF<!doctype html>\n<html>\n"),
       std::nullopt, std::string(kDocType), std::nullopt},
      {"not UTF-8", "<document>\n<p>\xFF</p>\n</document>\n", std::nullopt,
       "not a Tessavant document: the source is not UTF-8", std::nullopt},
      {"an XML root html", "\xEF\xBB\xBF<html/>\n", std::nullopt, std::string(kWrongRoot),
       std::nullopt},
      {"another XML root", "<notes>\n</notes>\n", std::nullopt, std::string(kWrongRoot),
       std::nullopt},
      {"an empty file", "", std::nullopt, "the XML is empty", std::nullopt},
      {"a text document keeps its original",
       "<document original=\"Report &amp; notes.docx\">\n<p id=\"a\">x</p>\n</document>\n",
       Kind::Doc, "", "Report & notes.docx"},
      {"a workbook", "<workbook original=\"b.xlsx\">\n<sheet name=\"A\">\n</sheet>\n</workbook>\n",
       Kind::Sheet, "", "b.xlsx"},
      {"a repeated id", "<document>\n<p id=\"a\">x</p>\n<p id=\"a\">y</p>\n</document>\n",
       std::nullopt, "line 3: id a appears twice", std::nullopt},
      {"a broken deck", "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n<p>x</p>\n",
       std::nullopt, "line 6: the body holds a <section> per slide, not <p>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Document::load(c.bytes);
    if (!c.kind) {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(document::to_string(loaded.error()), c.message);
      EXPECT_EQ(loaded.error().get_if<document::Error::NotADocument>() != nullptr,
                c.message.starts_with("not a"));
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << document::to_string(loaded.error());
    EXPECT_EQ(loaded->kind(), *c.kind);
    EXPECT_EQ(loaded->original(), c.original);
  }
}

TEST(NativeFile, LoadedDeckHoldsItsSlides) {
  auto loaded = Document::load(deck("<!doctype html>\n<html>\n"));
  ASSERT_TRUE(loaded.ok());
  const std::vector<deck::Slide> slides = deck::read(loaded->slides());
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_EQ(slides[0].id, "s");
  ASSERT_EQ(slides[0].elements.size(), 1u);
  EXPECT_EQ(slides[0].elements[0].text.to_string(), "hi");
}

TEST(NativeFile, WorkbookSheetsReplaceTheFreshOne) {
  auto loaded = Document::load(
      "<workbook>\n<sheet name=\"Sheet1\">\n</sheet>\n<sheet id=\"b\" name=\"B\">\n</sheet>\n"
      "</workbook>\n");
  ASSERT_TRUE(loaded.ok()) << document::to_string(loaded.error());
  EXPECT_EQ(sheet_names(*loaded), (std::vector<std::string>{"Sheet1", "B"}));
  // The file's sheets went in before the fresh "Sheet1", which is gone: the one left was made by
  // the load, after the fresh one.
  const Document fresh = Document::new_(Kind::Sheet);
  const std::string fresh_id = sheet::read(fresh.doc())[0].id;
  const std::string loaded_id = sheet::read(loaded->doc())[0].id;
  EXPECT_NE(loaded_id.substr(loaded_id.rfind('-')), fresh_id.substr(fresh_id.rfind('-')));
}

TEST(NativeFile, OtherRootsFailToLoadAndToValidate) {
  for (std::string_view text : {"<html/>", "<x:document/>", "<sheet name=\"a\"/>"}) {
    SCOPED_TRACE(text);
    auto loaded = xml::load(text);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(to_string(loaded.error()), kWrongRoot);
    auto checked = xml::validate(text);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(to_string(checked.error()), kWrongRoot);
  }
}

TEST(NativeFile, ValidateReadsParagraphsAndSheets) {
  const struct {
    std::string_view text;
    std::string message;  // empty: valid
  } cases[] = {
      {"<document>\n<p>x</p>\n</document>", ""},
      {"<workbook>\n<sheet name=\"A\">\n</sheet>\n</workbook>", ""},
      {"<document>\n<q>x</q>\n</document>",
       "line 2: <document> cannot hold <q>; paragraphs are <p>"},
      {"<workbook>\n<sheet name=\"A\">\n<cell address=\"A0\"/>\n</sheet>\n</workbook>",
       "invalid cell address"},
      {"<document>\n<p id=\"1\">x</p>\n</document>",
       "line 2: id must start with a letter and contain letters, digits, -, _ or ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = xml::validate(c.text);
    if (c.message.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(to_string(checked.error()), c.message);
    }
  }
}

// Saved, loaded and saved again: the same bytes, the same kind, one final line feed.
void expect_stable(const Document& document) {
  auto saved = document.save();
  ASSERT_TRUE(saved.ok()) << document::to_string(saved.error());
  EXPECT_EQ(*saved, source::of(document) + "\n");
  EXPECT_FALSE(saved->ends_with("\n\n"));
  auto again = Document::load(*saved);
  ASSERT_TRUE(again.ok()) << document::to_string(again.error());
  EXPECT_EQ(again->kind(), document.kind());
  auto resaved = again->save();
  ASSERT_TRUE(resaved.ok());
  EXPECT_EQ(*resaved, *saved);
}

TEST(NativeFile, SaveThenLoadKeepsTheBytes) {
  for (Kind kind : {Kind::Doc, Kind::Slides, Kind::Sheet}) {
    SCOPED_TRACE(kind.name());
    expect_stable(Document::new_(kind));
  }
  // Formatting, several slides, cells and widths.
  for (std::string_view name : {"readme.vdoc", "talk.vslides", "report.vslides"}) {
    SCOPED_TRACE(name);
    const std::string bytes = corpus::file(name);
    ASSERT_FALSE(bytes.empty());
    auto loaded = Document::load(bytes);
    ASSERT_TRUE(loaded.ok()) << document::to_string(loaded.error());
    expect_stable(*loaded);
  }
  const Document workbook = Document::new_(Kind::Sheet);
  const sheet::Sheet first = sheet::read(workbook.doc())[0];
  sheet::sheet_fixtures::write_fixture(first.map, sheet::sheet_fixtures::budget());
  ASSERT_THAT(sheet::resize(first.map, 0, 144.5f), IsOk());
  ASSERT_THAT(workbook.set_original("budget.xlsx"), IsOk());
  expect_stable(workbook);
}

TEST(NativeFile, SaveRefusesWhatItsReaderRefuses) {
  const Document workbook = Document::new_(Kind::Sheet);
  ASSERT_THAT(sheet::read(workbook.doc())[0].map.insert("id", quom::QuomValue("1 a")), IsOk());
  auto saved = workbook.save();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(document::to_string(saved.error()),
            "line 2: id must start with a letter and contain letters, digits, -, _ or .");
  EXPECT_NE(saved.error().get_if<document::Error::Source>(), nullptr);
}

// `bytes` with one random change: a byte overwritten, a range cut or repeated, or a piece of
// markup put in.
std::string mutated(std::string bytes, std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {
      "<", "</", ">", "\"", "&", "&#0;", "\xC3", " id=\"a\"", "<p>", "<section>", "<!--"};
  const size_t at = rng() % (bytes.size() + 1);
  const size_t length = std::min<size_t>(1 + rng() % 16, bytes.size() - at);
  switch (rng() % 4) {
    case 0:
      if (at < bytes.size()) bytes[at] = static_cast<char>(rng());
      break;
    case 1:
      bytes.erase(at, length);
      break;
    case 2:
      bytes.insert(at, bytes.substr(at, length));
      break;
    default:
      bytes.insert(at, kPieces[rng() % std::size(kPieces)]);
      break;
  }
  return bytes;
}

TEST(NativeFile, DamagedFilesAreRefusedOrSave) {
  const Document workbook = Document::new_(Kind::Sheet);
  sheet::sheet_fixtures::write_fixture(sheet::read(workbook.doc())[0].map,
                                       sheet::sheet_fixtures::budget());
  const std::string files[] = {corpus::file("fuzzing.vdoc"), corpus::file("office-export.vslides"),
                               *workbook.save()};
  std::mt19937 rng(7);
  for (const std::string& file : files) {
    ASSERT_FALSE(file.empty());
    int loads = 0;
    for (int i = 0; i < 100; ++i) {
      const std::string bytes = mutated(file, rng);
      auto loaded = Document::load(bytes);
      if (!loaded.ok()) continue;
      ++loads;
      auto saved = loaded->save();
      ASSERT_TRUE(saved.ok()) << document::to_string(saved.error()) << "\n" << bytes;
      EXPECT_THAT(Document::load(*saved), IsOk());
    }
    // Changes inside text keep a file loadable: the saves above were reached.
    EXPECT_GT(loads, 0);
  }
}

}  // namespace native_file_test_local
}  // namespace
}  // namespace tessavant::engine
