#include "engine/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/deck.h"
#include "engine/flow.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/sheet_input.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/handler/handler.h"

namespace tessavant::engine {
namespace {
namespace document_test_local {

using quom::QuomValue;

constexpr Kind kKinds[] = {Kind::Doc, Kind::Slides, Kind::Sheet};

quom::api::QuomMap root_map(const quom::QuomDoc& doc) {
  return quom::api::QuomMap(*doc.try_get_map("document"));
}

// Marks the first character of a two-character text added to "body"; whether the document's
// style rules know `key`.
bool marks(const quom::QuomDoc& doc, std::string_view key) {
  const quom::TextHandler body = root_text(doc, "body");
  EXPECT_TRUE(body.insert(0, "ab", quom::richtext::PosType::kUnicode).ok());
  const bool ok = body.mark(0, 1, key, QuomValue(true)).ok();
  EXPECT_TRUE(body.delete_(0, 2, quom::richtext::PosType::kUnicode).ok());
  return ok;
}

// What a deck shows, without the replica's handles.
std::string deck_text(const quom::api::QuomMovableList& slides) {
  std::string out;
  for (const deck::Slide& s : deck::read(slides)) {
    out += "slide " + s.id + "\n";
    for (const deck::Element& e : s.elements) {
      out += "  " + e.id + " " + e.tag + " [" + e.text.to_string() + "]";
      for (const auto& [name, value] : e.attributes) out += " " + name + "=" + value;
      if (e.frame) {
        out += " frame " + std::to_string(e.frame->left) + "," + std::to_string(e.frame->top) +
               "," + std::to_string(e.frame->right) + "," + std::to_string(e.frame->bottom);
      }
      out += "\n";
    }
  }
  return out;
}

// Everything a document of any kind holds, as text.
std::string content(const quom::QuomDoc& doc) {
  return quom::debug_string(root_map(doc).get_value()) + "\nbody [" +
         root_text(doc, "body").to_string() + "]\nhead [" + root_text(doc, "head").to_string() +
         "]\n" + deck_text(quom::api::QuomMovableList(*doc.try_get_movable_list("slides"))) +
         sheet::input(doc).dump();
}

TEST(DocumentKind, FromExtensionFoldsAsciiCaseOnly) {
  const std::pair<std::string_view, std::optional<Kind>> cases[] = {
      {"vdoc", Kind::Doc},
      {"VDOC", Kind::Doc},
      {"vDoc", Kind::Doc},
      {"vslides", Kind::Slides},
      {"VSlides", Kind::Slides},
      {"vsheet", Kind::Sheet},
      {"vSHEET", Kind::Sheet},
      {".vdoc", std::nullopt},
      {"vdocx", std::nullopt},
      {"doc", std::nullopt},
      {"sheet", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"vdoc ", std::nullopt},
      {"\xC5\xBF"
       "doc",
       std::nullopt},
  };
  for (const auto& [extension, want] : cases) {
    SCOPED_TRACE(extension);
    const std::optional<Kind> got = Kind::from_extension(extension);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(*got, *want);
    }
  }
  EXPECT_EQ(Kind(Kind::Doc).name(), "doc");
  EXPECT_EQ(Kind(Kind::Slides).name(), "slides");
  EXPECT_EQ(Kind(Kind::Sheet).name(), "sheet");
}

TEST(Document, NewHoldsItsKindItsFirstContentAndTheOfficeStyleRules) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(kind.name());
    const Document d = Document::new_(kind);
    EXPECT_EQ(d.kind(), kind);
    const quom::api::QuomMap root = root_map(d.doc());
    EXPECT_EQ(root.get("kind"), QuomValue(std::string(kind.name())));
    EXPECT_EQ(root.get("format"), QuomValue(int64_t{2}));
    EXPECT_FALSE(root.get("original"));
    EXPECT_FALSE(d.original());

    const std::vector<deck::Slide> deck = deck::read(d.slides());
    const std::vector<sheet::Sheet> book = sheet::read(d.doc());
    EXPECT_EQ(d.body().to_string(), kind == Kind::Doc ? "\n" : "");
    if (kind == Kind::Slides) {
      ASSERT_EQ(deck.size(), 1u);
      ASSERT_EQ(deck[0].elements.size(), 2u);
      EXPECT_EQ(deck[0].elements[0].attributes.at("data-role"), "title");
      EXPECT_EQ(deck[0].elements[1].attributes.at("data-role"), "subtitle");
    } else {
      EXPECT_TRUE(deck.empty());
    }
    if (kind == Kind::Sheet) {
      ASSERT_EQ(book.size(), 1u);
      EXPECT_EQ(book[0].name, "Sheet1");
      EXPECT_TRUE(book[0].cells.empty());
    } else {
      EXPECT_TRUE(book.empty());
    }
    EXPECT_TRUE(root_text(d.doc(), "head").to_string().empty());

    // Committed: the snapshot test below finds it all in another replica.
    EXPECT_TRUE(marks(d.doc(), "strike"));
    EXPECT_FALSE(marks(d.doc(), "highlight"));
    EXPECT_FALSE(marks(d.doc(), "unknown"));
  }
}

TEST(Document, TheOriginalIsSetDeletedAndReadOnlyAsAString) {
  const Document d = Document::new_(Kind::Doc);
  const quom::VersionVector start = d.doc().oplog_vv();
  ASSERT_TRUE(d.set_original(std::nullopt).ok());
  EXPECT_FALSE(d.original());

  ASSERT_TRUE(d.set_original("Report.docx").ok());
  EXPECT_EQ(d.original(), "Report.docx");
  EXPECT_NE(d.doc().oplog_vv(), start);  // committed at once
  const Document copy = d;
  EXPECT_EQ(copy.original(), "Report.docx");

  ASSERT_TRUE(d.set_original(std::nullopt).ok());
  EXPECT_FALSE(d.original());
  EXPECT_FALSE(root_map(d.doc()).get("original"));

  ASSERT_TRUE(root_map(d.doc()).insert("original", QuomValue(int64_t{7})).ok());
  EXPECT_FALSE(d.original());
}

// The query says exactly when the save takes the kept text: the kept text here is none that a
// reading back could give, so the save's bytes tell which way it went.
TEST(Document, SavesTheKeptSourceOnlyWhileItIsTheDocumentsNamedContent) {
  constexpr std::string_view kKept = "the kept text";
  const auto edit_cell = [](const Document& d) {
    sheet::Cell cell;
    cell.source = "x";
    ASSERT_TRUE(sheet::set(sheet::read(d.doc()).at(0).map, 2, 2, cell).ok());
    internal::commit_renewing(d.doc());
  };
  const auto name = [](std::optional<std::string_view> original) {
    return [original](const Document& d) { ASSERT_TRUE(d.set_original(original).ok()); };
  };
  using Step = std::function<void(const Document&)>;
  struct Case {
    std::string_view name;
    std::vector<Step> steps;  // after keep_source
    bool kept;
  };
  const Case kCases[] = {
      {"named as kept", {name("Book.xlsx")}, true},
      {"renamed and named back", {name("Book.xlsx"), name("Other.xlsx"), name("Book.xlsx")}, true},
      {"never named", {}, false},
      {"named otherwise", {name("Other.xlsx")}, false},
      {"name removed", {name("Book.xlsx"), name(std::nullopt)}, false},
      {"edited after", {name("Book.xlsx"), edit_cell}, false},
      {"edited before the name", {edit_cell, name("Book.xlsx")}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Document d = Document::new_(Kind::Sheet);
    d.keep_source(std::string(kKept), "Book.xlsx");
    for (const Step& step : c.steps) step(d);
    EXPECT_EQ(d.saves_kept_source(), c.kept);
    auto saved = d.save();
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved == std::string(kKept) + "\n", c.kept);
    // One save takes it.
    EXPECT_FALSE(d.saves_kept_source());
  }
  // A text document's kept paragraphs are saved from, but they are no kept source.
  auto loaded = Document::load_for_saving("<document>\n<p>one</p>\n</document>");
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->saves_kept_source());
}

TEST(DocumentError, ShowsItsTextAndItsVariant) {
  const quom::QuomError quom_error = quom::QuomError::ArgErr{"bad"};
  const source::Error invalid = source::Error::invalid("line 3: no");
  struct Case {
    document::Error error;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {document::Error::NotADocument{"x"}, "not a Tessavant document: x", "NotADocument(\"x\")"},
      {invalid, "line 3: no", "Source(Invalid(\"line 3: no\"))"},
      {quom_error, quom::to_string(quom_error), "Quom(" + quom::debug_string(quom_error) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(document::to_string(c.error), c.text);
    EXPECT_EQ(document::debug_string(c.error), c.debug);
  }
  EXPECT_EQ(quom::to_string(quom_error), "Invalid argument (bad)");
}

// The style rules are settings that stay with the replica that has them: a replica made from a
// snapshot has the engine's defaults until it installs the office rules.
TEST(Document, ASnapshotCarriesTheContentButNotTheStyleRules) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(kind.name());
    const Document d = Document::new_(kind);
    const auto snapshot = d.doc().export_(quom::ExportMode::Snapshot{});
    ASSERT_TRUE(snapshot.ok());
    quom::QuomDoc replica;
    ASSERT_TRUE(replica.import_with_history_mode(*snapshot, quom::InternalString(), false).ok());
    EXPECT_EQ(content(replica), content(d.doc()));
    EXPECT_EQ(root_map(replica).get("kind"), QuomValue(std::string(kind.name())));
    EXPECT_EQ(root_map(replica).get("format"), QuomValue(int64_t{2}));

    replica.start_auto_commit();
    EXPECT_FALSE(marks(replica, "strike"));
    EXPECT_TRUE(marks(replica, "highlight"));
    replica.config_text_style(flow::text_styles());
    EXPECT_TRUE(marks(replica, "strike"));
    EXPECT_FALSE(marks(replica, "highlight"));
  }
}

}  // namespace document_test_local
}  // namespace
}  // namespace tessavant::engine
