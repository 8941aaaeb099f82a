// Exports of texts that hold every character XML cannot: each C0 control, U+FFFE and U+FFFF, "]]>"
// and the markup characters, in paragraphs, links, cells, sheet names and ids, formulas, notes and
// number formats. Every export opens in LibreOffice and imports again; every native save loads
// again. LibreOffice runs twice, once for the text documents and once for the workbooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/flow.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/source_edit.h"
#include "formats/import.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/sheet_book.h"
#include "formats/write.h"
#include "quom-internal/handler/handler.h"

namespace tessavant::formats {
namespace {
namespace export_characters_libreoffice_test_local {

namespace fs = std::filesystem;
namespace sheet = engine::sheet;
using sheet_book::typed;

using libreoffice::kCsvFilter;
using libreoffice::kTextFilter;
constexpr std::string_view kFffd = "\uFFFD";

// One text of the table: as stored, and as an XML export writes it.
struct Text {
  std::string stored;
  std::string in_xml;
};

// Each C0 control but the line feed (which ends a paragraph) between two letters, then U+FFFE and
// U+FFFF, the end of a CDATA section and the markup characters.
std::vector<Text> texts() {
  std::vector<Text> out;
  for (char c = 0; c < 0x20; ++c) {
    if (c == '\n') continue;
    const std::string stored = fmt::format("c{:02x} a", c) + c + "b";
    const bool allowed = c == '\t' || c == '\r';
    out.push_back({stored, allowed ? stored : fmt::format("c{:02x} a{}b", c, kFffd)});
  }
  out.push_back({"nonchars a\uFFFEb\uFFFFc", fmt::format("nonchars a{0}b{0}c", kFffd)});
  out.push_back({"cdata x]]>y", "cdata x]]>y"});
  out.push_back({"markup <a href=\"x\">&amp; 'q'</a>", "markup <a href=\"x\">&amp; 'q'</a>"});
  return out;
}

// The texts as paragraphs, with a bold span and links whose targets hold what no XML attribute
// can (an editor may store such a link).
engine::Document text_document() {
  engine::Document document = engine::Document::new_(engine::Kind::Doc);
  quom::TextHandler body = engine::root_text(document.doc(), "body");
  std::string text;
  for (const Text& t : texts()) text += t.stored + "\n";
  EXPECT_TRUE(body.insert(0, text, quom::richtext::PosType::kBytes).ok());
  EXPECT_TRUE(body.mark(0, 3, "bold", quom::QuomValue(true)).ok());
  EXPECT_TRUE(body.mark(4, 8, "link", quom::QuomValue("https://a.example/?q=\x1b]]>&\"<")).ok());
  EXPECT_TRUE(body.mark(9, 12, "link", quom::QuomValue("x\t\ny\xEF\xBF\xBF")).ok());
  return document;
}

// The texts in column A of the first sheet, with a Python formula (its note), an Office formula,
// a number format and a second sheet's name that hold them too.
sheet_book::Book workbook() {
  sheet_book::Book book;
  const std::vector<Text> all = texts();
  for (size_t i = 0; i < all.size(); ++i) {
    book.set(sheet::to_string({static_cast<uint32_t>(i), 0}), typed(all[i].stored, true));
  }
  book.set("B1", typed("=len('\x1b]]>')"));
  book.value("B1", 4);
  book.set("C1", typed("=\"a\x1b<\"&\"]]>\"", false, true));
  book.value("C1", "a\x1b<]]>");
  sheet::Cell formatted = typed("7");
  formatted.style.number_format = "0.0\x1b";
  formatted.style.color = "#\x1b\"<";
  book.set("D1", formatted);
  book.add_sheet("s\x1b\xEF\xBF\xBF<&\"'x");
  book.set("A1", typed("second", true), 1);
  return book;
}

// The lines of `text`.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at; (at = text.find('\n')) != std::string_view::npos;) {
    out.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  if (!text.empty()) out.emplace_back(text);
  return out;
}

// The texts of column A of the first sheet of the CSV text `csv`, as our CSV reader reads them.
std::vector<std::string> column_a(std::string_view csv) {
  auto imported = formats::csv(csv);
  EXPECT_TRUE(imported.ok());
  std::vector<std::string> out;
  if (!imported.ok()) return out;
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  for (const auto& [at, cell] : sheets.front().cells) {
    if (at.column == 0) out.push_back(cell.source);
  }
  return out;
}

// The document saved to its native file loads again, to the same source.
void native_save_loads(const engine::Document& document) {
  auto saved = document.save();
  ASSERT_TRUE(saved.ok()) << to_string(saved.error());
  auto loaded = engine::Document::load(*saved);
  ASSERT_TRUE(loaded.ok()) << to_string(loaded.error());
  EXPECT_EQ(engine::source::of(*loaded), engine::source::of(document));
}

// The paragraph texts of an imported text document, its last (empty) one left out.
std::vector<std::string> paragraph_texts(const engine::Document& document) {
  std::vector<std::string> out;
  const quom::api::QuomText body = document.body();
  for (const engine::flow::Paragraph& p : engine::flow::paragraphs(body.handler())) {
    out.push_back(p.text);
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(ExportCharactersLibreOffice, TextDocumentExportsOpenAndImport) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path out = scratch.path() / "out";
  fs::create_directories(out);
  const std::vector<Text> table = texts();
  const engine::Document doc = text_document();
  native_save_loads(doc);

  const std::vector<std::string> kExtensions = {"docx", "odt", "rtf", "txt"};
  std::vector<fs::path> inputs;
  for (const std::string& ext : kExtensions) {
    auto bytes = write::export_(doc, {}, ext);
    ASSERT_TRUE(bytes.ok()) << ext;
    inputs.push_back(scratch.path() / ("doc-" + ext + "." + ext));
    libreoffice::write_bytes(inputs.back(), *bytes);
    if (ext == "docx" || ext == "odt") {
      SCOPED_TRACE("our import of the " + ext);
      auto imported = import(inputs.back().string());
      ASSERT_TRUE(imported.ok()) << imported.error().chain();
      std::vector<std::string> expected;
      for (const Text& t : table) expected.push_back(t.in_xml);
      EXPECT_EQ(paragraph_texts(imported->document), expected);
      native_save_loads(imported->document);
    }
  }

  const std::vector<fs::path> converted = libreoffice::convert(scratch, inputs, kTextFilter, out);
  ASSERT_EQ(converted.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& ext = kExtensions[i];
    SCOPED_TRACE(ext);
    ASSERT_FALSE(converted[i].empty()) << "LibreOffice did not open " << inputs[i];
    const std::vector<std::string> got = lines(libreoffice::read_bytes(converted[i]));
    // LibreOffice reads a carriage return in DOCX as a line break, in ODT as white space; RTF
    // writes the control characters as the bytes themselves, which LibreOffice drops.
    const std::string_view carriage_return = ext == "docx" ? "\n" : ext == "odt" ? " " : "";
    std::vector<std::string> expected;
    for (const Text& t : table) {
      std::string line;
      for (char c : ext == "docx" || ext == "odt" ? t.in_xml : t.stored) {
        if (c == '\r') {
          line += carriage_return;
        } else if (ext != "rtf" || static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
          line += c;
        }
      }
      for (std::string& piece : lines(line)) expected.push_back(std::move(piece));
    }
    expected.push_back("");  // the body's last, empty paragraph
    if (ext == "txt") {
      // The text file is the body itself, which LibreOffice reads in its own way (a NUL ends a
      // line, a form feed breaks the page): the texts without control characters are there.
      EXPECT_NE(std::find(got.begin(), got.end(), table.back().stored), got.end());
      EXPECT_NE(std::find(got.begin(), got.end(), table.end()[-2].stored), got.end());
    } else {
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ExportCharactersLibreOffice, WorkbookExportsOpenAndImport) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path out = scratch.path() / "out";
  fs::create_directories(out);
  const std::vector<Text> table = texts();
  const sheet_book::Book book = workbook();
  native_save_loads(book.document);
  // A sheet id an editor chose, which names the ODS export's column styles.
  sheet_book::Book odd_id;
  ASSERT_TRUE(odd_id.first().map.insert("id", quom::QuomValue("i\"d<&\x1b")).ok());
  odd_id.width(0, 80);
  odd_id.set("A1", typed("odd id", true));

  std::vector<fs::path> inputs;
  for (const std::string ext : {"csv", "xlsx", "ods"}) {
    auto bytes = write::export_(book.document, book.values, ext);
    ASSERT_TRUE(bytes.ok()) << ext << ": " << bytes.error().chain();
    inputs.push_back(scratch.path() / ("book-" + ext + "." + ext));
    libreoffice::write_bytes(inputs.back(), *bytes);
  }
  auto ods = write::export_(odd_id.document, {}, "ods");
  ASSERT_TRUE(ods.ok());
  inputs.push_back(scratch.path() / "odd-id.ods");
  libreoffice::write_bytes(inputs.back(), *ods);

  // Column A as each export holds it: XLSX keeps every character by its own escape, ODS has
  // U+FFFD where XML cannot hold one, CSV is the text itself.
  std::vector<std::string> stored, in_xml;
  for (const Text& t : table) {
    stored.push_back(t.stored);
    in_xml.push_back(t.in_xml);
  }
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE("our import of " + inputs[i].string());
    auto imported = import(inputs[i].string());
    ASSERT_TRUE(imported.ok()) << imported.error().chain();
    const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
    std::vector<std::string> got;
    for (const auto& [at, cell] : sheets.front().cells) {
      if (at.column == 0) got.push_back(cell.source);
    }
    EXPECT_EQ(got, i == 1 ? stored : in_xml);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[1].name, fmt::format("s{0}{0}<&\"'x", kFffd));
    native_save_loads(imported->document);
  }

  const std::vector<fs::path> converted = libreoffice::convert(scratch, inputs, kCsvFilter, out);
  ASSERT_EQ(converted.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].string());
    ASSERT_FALSE(converted[i].empty()) << "LibreOffice did not open " << inputs[i];
  }
  // The CSV is the texts themselves, which LibreOffice reads in its own way (it drops a NUL,
  // reads a carriage return as a line feed and the field with U+FFFE as another character set):
  // the texts without control characters are there.
  const std::vector<std::string> from_csv = column_a(libreoffice::read_bytes(converted[0]));
  ASSERT_EQ(from_csv.size(), stored.size());
  EXPECT_EQ(std::vector(from_csv.end() - 2, from_csv.end()),
            std::vector(stored.end() - 2, stored.end()));
  EXPECT_EQ(column_a(libreoffice::read_bytes(converted[1])), stored);
  EXPECT_EQ(column_a(libreoffice::read_bytes(converted[2])), in_xml);
  EXPECT_EQ(column_a(libreoffice::read_bytes(converted[3])), std::vector<std::string>{"odd id"});
}

}  // namespace export_characters_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
