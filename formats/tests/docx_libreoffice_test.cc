// The DOCX reader over LibreOffice's own DOCX files: a two-line text, refused for its metadata
// until "docProps/core.xml" is taken out, and a 50-page text with headings, lists and links whose
// paragraphs read as LibreOffice's own text export of the same file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/document.h"
#include "engine/flow.h"
#include "engine/flow_reconcile.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/xml.h"
#include "formats/docx.h"
#include "formats/import.h"
#include "formats/odf_text.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/pages_docx.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::formats {
namespace {
namespace docx_libreoffice_test_local {

namespace fs = std::filesystem;
namespace flow = engine::flow;

constexpr std::string_view kText = "txt:Text (encoded):UTF8,LF,,,false";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<flow::Paragraph> paragraphs_of(const Imported& imported) {
  return flow::paragraphs(engine::root_text(imported.document.doc(), "body"));
}

// A line of the text export without the numbering LibreOffice writes before it: the indent, and
// for a list item its bullet or "N." and the space after it.
std::string_view without_marker(std::string_view line, bool listed) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (!listed) return line;
  if (line.starts_with("\xe2\x80\xa2 ")) return line.substr(4);
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > 0 && line.substr(digits).starts_with(". ")) return line.substr(digits + 2);
  return line;
}

TEST(DocxLibreOffice, TwoLinesAreRefusedForMetadataUntilItIsRemoved) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path input = scratch.path() / "two.txt";
  std::ofstream(input, std::ios::binary) << "Hello world\nSecond line\n";
  const fs::path docx = libreoffice::convert(scratch, input, "docx", scratch.path());
  ASSERT_FALSE(docx.empty()) << "soffice made no docx";

  auto refused = import(docx.string());
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->warnings, std::vector<std::string>{std::string(kMetadataWarning)});
  // The host refuses with the warnings as the reasons.
  EXPECT_EQ(UnsupportedOfficeImport{refused->warnings}.display(),
            "Tessavant cannot import this file safely (document metadata outside the native "
            "model). The original file is unchanged.");

  const fs::path stripped = scratch.path() / "two-nocore.docx";
  ASSERT_TRUE(pages_docx::without_part(docx, stripped, "docProps/core.xml"));
  auto imported = import(stripped.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->warnings.empty());
  std::vector<std::string> texts;
  for (const flow::Paragraph& p : paragraphs_of(*imported)) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello world", "Second line"}));

  const fs::path text = libreoffice::convert(scratch, stripped, kText, scratch.path());
  ASSERT_FALSE(text.empty()) << "soffice made no text";
  EXPECT_EQ(read_file(text), "Hello world\nSecond line\n");
}

TEST(DocxLibreOffice, FiftyPagesReadAsLibreOfficeReadsThem) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path docx = pages_docx::make(scratch, 50, scratch.path());
  ASSERT_FALSE(docx.empty()) << "the 50-page DOCX was not made";
  auto imported = import(docx.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  // LibreOffice writes the text as plain paragraphs and runs: nothing is left out.
  EXPECT_EQ(imported->warnings, std::vector<std::string>{});

  const fs::path text = libreoffice::convert(scratch, docx, kText, scratch.path());
  ASSERT_FALSE(text.empty()) << "soffice made no text";
  const std::vector<std::string> lines = lines_of(read_file(text));
  const std::vector<flow::Paragraph> paragraphs = paragraphs_of(*imported);
  ASSERT_EQ(paragraphs.size(), 1000u);
  ASSERT_EQ(lines.size(), paragraphs.size());
  size_t headings = 0, bullets = 0, numbers = 0, links = 0, bold = 0;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const flow::Paragraph& p = paragraphs[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(p.text, without_marker(lines[i], p.block.list != flow::List::kNone));
    headings += p.block.style == flow::Style::kH1 || p.block.style == flow::Style::kH2;
    bullets += p.block.list == flow::List::kBullet;
    numbers += p.block.list == flow::List::kNumber;
    for (const flow::Span& span : p.spans) {
      links += span.marks.link.has_value();
      bold += span.marks.bold;
    }
  }
  // Every tenth paragraph is a heading and every seventh of the others a list item, bulleted
  // and numbered in turn; each paragraph has one link and, outside headings, one bold word.
  EXPECT_EQ(headings, 100u);
  EXPECT_EQ(bullets + numbers, 128u);
  EXPECT_EQ(bullets, 64u);
  EXPECT_EQ(links, 1000u);
  EXPECT_GE(bold, 900u);
  EXPECT_EQ(paragraphs[7].block.list, flow::List::kBullet);
  EXPECT_EQ(paragraphs[10].block.style, flow::Style::kH2);
  ASSERT_EQ(paragraphs[7].spans.size(), 7u);
  EXPECT_EQ(paragraphs[7].spans[5].marks.link, "https://example.com/7");
}

// The load of a LibreOffice file's source in bulk leaves the history and state the flow reconcile
// left: the snapshot bytes of both ways, one peer, agree, for a DOCX and an ODT of LibreOffice's.
TEST(DocxLibreOffice, TheBulkLoadLeavesWhatTheReconcileLeft) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path docx = pages_docx::make(scratch, 10, scratch.path());
  ASSERT_FALSE(docx.empty()) << "the DOCX was not made";
  const fs::path odt =
      libreoffice::convert(scratch, scratch.path() / "pages10.fodt", "odt", scratch.path() / "odt");
  ASSERT_FALSE(odt.empty()) << "the ODT was not made";
  const auto snapshot = [](const engine::Document& d) {
    const quom::Bytes bytes = d.doc().export_(quom::ExportMode::Snapshot{}).value();
    return std::string(bytes.begin(), bytes.end());
  };
  constexpr quom::PeerID kPeer = 0x51ab;
  for (const fs::path& file : {docx, odt}) {
    SCOPED_TRACE(file.filename().string());
    auto bytes = read_file(file);
    auto package = Package::open(quom::Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(package.ok());
    std::string source;
    if (file.extension() == ".docx") {
      auto built = read::docx_source(*package);
      ASSERT_TRUE(built.ok()) << built.error();
      source = std::move(built->source);
    } else {
      auto built = read::odt_source(*package);
      ASSERT_TRUE(built.ok()) << built.error();
      source = std::move(built->source);
    }
    quom::set_peer_id_source_for_test([] { return kPeer; });
    auto filled = engine::Document::load(source);
    engine::Document reconciled = engine::Document::new_(engine::Kind::Doc);
    quom::set_peer_id_source_for_test(nullptr);
    ASSERT_TRUE(filled.ok());
    auto written = engine::xml::document_of(*engine::xml::parse(source));
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(engine::xml::reconcile(engine::root_text(reconciled.doc(), "body"), *written).ok());
    engine::internal::commit_renewing(reconciled.doc());
    EXPECT_EQ(snapshot(*filled), snapshot(reconciled));
  }
}

}  // namespace docx_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
