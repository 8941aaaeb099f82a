// The ODT reader over LibreOffice's own ODT files: a two-line text, and a fifty-page document
// whose paragraphs read as LibreOffice's own text conversion of it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "engine/write_root.h"
#include "engine/xml.h"
#include "formats/import.h"
#include "formats/testing/long_odt.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace odt_libreoffice_test_local {

namespace fs = std::filesystem;
namespace flow = engine::flow;

using libreoffice::kTextFilter;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<flow::Paragraph> paragraphs_of(const Document& document) {
  return flow::paragraphs(engine::root_text(document.doc(), "body"));
}

class OdtLibreOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!libreoffice::available()) {
      if (libreoffice::required()) FAIL() << "soffice is not on the PATH of a CI run";
      GTEST_SKIP() << "soffice is not on the PATH";
    }
  }
  libreoffice::Scratch scratch_;
};

TEST_F(OdtLibreOffice, TwoLinesImportWithoutWarnings) {
  const fs::path text = scratch_.path() / "two.txt";
  write_file(text, "Hello world\nSecond line\n");
  const fs::path odt = libreoffice::convert(scratch_, text, "odt", scratch_.path());
  ASSERT_FALSE(odt.empty()) << "soffice made no ODT";
  auto imported = import(odt.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings, std::vector<std::string>());
  const auto paragraphs = paragraphs_of(imported->document);
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0].text, "Hello world");
  EXPECT_EQ(paragraphs[1].text, "Second line");
}

TEST_F(OdtLibreOffice, LongDocumentReadsAsItsTextConversion) {
  const fs::path flat = scratch_.path() / "long.fodt";
  write_file(flat, long_odt::flat());
  const fs::path odt = libreoffice::convert(scratch_, flat, "odt", scratch_.path() / "odt");
  ASSERT_FALSE(odt.empty()) << "soffice made no ODT";
  const fs::path txt = libreoffice::convert(scratch_, odt, kTextFilter, scratch_.path() / "txt");
  ASSERT_FALSE(txt.empty()) << "soffice made no text";
  auto imported = import(odt.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings, std::vector<std::string>());
  const auto paragraphs = paragraphs_of(imported->document);

  // LibreOffice writes one line per paragraph, a list paragraph after blanks, its marker ("1." or
  // the bullet) and a blank.
  std::istringstream lines(read_file(txt));
  std::string line;
  size_t lists = 0;
  size_t bold = 0;
  size_t links = 0;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::getline(lines, line));
    const flow::Paragraph& p = paragraphs[i];
    if (p.block.list != flow::List::kNone) {
      ++lists;
      line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
      line.erase(0, std::min(line.find(' ') + 1, line.size()));
    }
    EXPECT_EQ(p.text, line);
    for (const flow::Span& s : p.spans) {
      // LibreOffice's heading styles are bold themselves.
      bold += s.marks.bold && p.block.style == flow::Style::kBody;
      links += s.marks.link.has_value();
    }
  }
  EXPECT_FALSE(std::getline(lines, line) && !line.empty()) << "text beyond the paragraphs";
  EXPECT_EQ(lists, 4u * long_odt::kChapters);
  EXPECT_EQ(bold, 8u * long_odt::kChapters);
  EXPECT_EQ(links, 1u * long_odt::kChapters);
  EXPECT_EQ(paragraphs[0].block.style, flow::Style::kH2);

  // Its native source reads back into a document whose source is the same.
  const std::string source = engine::xml::document(imported->document.doc(), std::nullopt);
  auto root = engine::xml::parse(source);
  ASSERT_TRUE(root.ok());
  engine::xml::IdSet seen;
  ASSERT_TRUE(engine::xml::validate_ids(*root, seen).ok());
  const Document again = Document::new_(Kind::Doc);
  ASSERT_TRUE(engine::xml::write_root(again, *root).ok());
  commit(again);
  EXPECT_EQ(engine::xml::document(again.doc(), std::nullopt), source);
}

}  // namespace odt_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
