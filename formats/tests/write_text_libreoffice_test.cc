// The DOCX and ODT exports as other programs read them: LibreOffice's text conversion of each
// gives back the paragraphs' texts, and the ZIP tools find every package sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/package.h"
#include "formats/read.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/text_doc.h"
#include "formats/write_text.h"

namespace tessavant::formats {
namespace {
namespace write_text_libreoffice_test_local {

namespace flow = engine::flow;
namespace fs = std::filesystem;
using text_doc::TextDoc;

using libreoffice::kTextFilter;
constexpr std::string_view kLineSeparator = "\xe2\x80\xa8";

bool write_file(const fs::path& path, const quom::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t line_separators(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find(kLineSeparator); at != std::string_view::npos;
       at = text.find(kLineSeparator, at + 1)) {
    ++n;
  }
  return n;
}

// The text LibreOffice's conversion gives for `paragraphs`: each paragraph followed by a line
// feed, a line separator (U+2028) read as a line feed too.
std::string expected_text(const std::vector<flow::Paragraph>& paragraphs) {
  std::string out;
  for (const flow::Paragraph& p : paragraphs) {
    std::string_view text = p.text;
    for (size_t at; (at = text.find(kLineSeparator)) != std::string_view::npos;) {
      out.append(text.substr(0, at)) += '\n';
      text.remove_prefix(at + kLineSeparator.size());
    }
    out.append(text) += '\n';
  }
  return out;
}

// `text` with the list marker that LibreOffice writes before the first line of every list
// paragraph removed: its leading blanks, the marker and the blank after it.
std::string without_list_markers(std::string_view text,
                                 const std::vector<flow::Paragraph>& paragraphs) {
  std::string out;
  for (const flow::Paragraph& p : paragraphs) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (p.block.list != flow::List::kNone) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      line.remove_prefix(std::min(line.find(' ') + 1, line.size()));
    }
    out.append(line) += '\n';
    text.remove_prefix(std::min(end + 1, text.size()));
    // The further lines of a paragraph that holds line separators.
    for (size_t n = line_separators(p.text); n > 0; --n) {
      const size_t next = std::min(text.find('\n'), text.size());
      out.append(text.substr(0, next)) += '\n';
      text.remove_prefix(std::min(next + 1, text.size()));
    }
  }
  return out.append(text);
}

// What `zipinfo -v` says of one entry.
struct ListedEntry {
  std::string name, method, modified, mode;
};

// The value after the label `label` and its blanks, up to the line's end, within `block`.
std::string zipinfo_value(std::string_view block, std::string_view label) {
  const size_t at = block.find(label);
  if (at == std::string_view::npos) return "(no " + std::string(label) + ")";
  std::string_view rest = block.substr(at + label.size());
  rest = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return std::string(rest);
}

std::vector<ListedEntry> zipinfo_entries(std::string_view listing) {
  constexpr std::string_view kHeader = "Central directory entry #";
  std::vector<ListedEntry> out;
  for (size_t at = listing.find(kHeader); at != std::string_view::npos;) {
    const size_t next = listing.find(kHeader, at + 1);
    std::string_view block = listing.substr(at, next - at);
    // The name stands alone, indented, after the underline.
    block.remove_prefix(block.find("-\n\n") + 3);
    const std::string_view name = block.substr(0, block.find('\n'));
    out.push_back({.name = std::string(name.substr(name.find_first_not_of(' '))),
                   .method = zipinfo_value(block, "compression method:"),
                   .modified = zipinfo_value(block, "file last modified on (DOS date/time):"),
                   .mode = zipinfo_value(block, "Unix file attributes (100644 octal):")});
    at = next;
  }
  return out;
}

// Documents of plain paragraphs, formatted but without lists.
std::vector<TextDoc> plain_corpus() {
  std::vector<TextDoc> docs;
  docs.emplace_back("Hello world\nSecond line");
  docs.emplace_back(
      "Report\nIntroduction\nSome bold and italic text, a link and a colour.\n"
      "Centred\nRight\nJustified text that runs on for a while.",
      std::vector<text_doc::Mark>{{6, 7, "style", "title"},
                                  {19, 20, "style", "h1"},
                                  {25, 29, "bold", true},
                                  {34, 40, "italic", true},
                                  {49, 53, "link", "https://example.com/a?b=1&c=2"},
                                  {60, 66, "color", "#336699"},
                                  {60, 66, "size", int64_t{18}},
                                  {60, 66, "family", "serif"},
                                  {75, 76, "align", "center"},
                                  {81, 82, "align", "end"},
                                  {82, 83, "underline", true},
                                  {83, 84, "strike", true},
                                  {121, 122, "align", "justify"},
                                  {121, 122, "indent", int64_t{2}}});
  docs.emplace_back("a\n\n\nb\n  two  spaces  \ncol\tumn\ttab\n<&> \"quoted\" 'single'");
  docs.emplace_back(
      "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac \xe4\xb8\xad\xe6\x96\x87 "
      "\xf0\x9f\x98\x80 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "word" + std::to_string(i) + " ";
  docs.emplace_back(long_text + "\n" + long_text);
  return docs;
}

TEST(WriteTextLibreOffice, TextConversionGivesTheParagraphs) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  std::vector<TextDoc> docs = plain_corpus();
  docs.push_back(text_doc::rich());
  std::vector<fs::path> inputs;
  std::vector<std::vector<flow::Paragraph>> expected;
  for (size_t i = 0; i < docs.size(); ++i) {
    expected.push_back(docs[i].paragraphs());
    auto docx = write::docx(docs[i].body);
    auto odt = write::odt(docs[i].body);
    ASSERT_TRUE(docx.ok() && odt.ok());
    inputs.push_back(scratch.path() / ("doc" + std::to_string(i) + "_docx.docx"));
    inputs.push_back(scratch.path() / ("doc" + std::to_string(i) + "_odt.odt"));
    ASSERT_TRUE(write_file(inputs[inputs.size() - 2], *docx));
    ASSERT_TRUE(write_file(inputs.back(), *odt));
  }
  const fs::path out = scratch.path() / "out";
  const std::vector<fs::path> texts = libreoffice::convert(scratch, inputs, kTextFilter, out);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].filename().string());
    ASSERT_FALSE(texts[i].empty()) << "soffice made no text of " << inputs[i];
    const std::string text = read_file(texts[i]);
    EXPECT_EQ(without_list_markers(text, expected[i / 2]), expected_text(expected[i / 2]));
  }
}

TEST(WriteTextLibreOffice, ZipToolsFindThePackagesSound) {
  if (libreoffice::run(
          {"sh", "-c", "command -v zipinfo >/dev/null && command -v unzip >/dev/null"}) != 0) {
    if (libreoffice::required()) FAIL() << "unzip is not installed";
    GTEST_SKIP() << "unzip is not installed";
  }
  libreoffice::Scratch scratch;
  TextDoc doc = text_doc::rich();
  for (const bool odt : {true, false}) {
    SCOPED_TRACE(odt ? "odt" : "docx");
    auto bytes = odt ? write::odt(doc.body) : write::docx(doc.body);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const fs::path file = scratch.path() / (odt ? "rich.odt" : "rich.docx");
    ASSERT_TRUE(write_file(file, *bytes));
    const fs::path tested = scratch.path() / "tested.txt";
    EXPECT_EQ(libreoffice::run({"unzip", "-t", file.string()}, tested), 0) << read_file(tested);
    EXPECT_NE(read_file(tested).find("No errors detected"), std::string::npos) << read_file(tested);
    fs::remove(tested);

    const fs::path listed = scratch.path() / "listed.txt";
    ASSERT_EQ(libreoffice::run({"zipinfo", "-v", file.string()}, listed), 0);
    const std::string listing = read_file(listed);
    fs::remove(listed);
    EXPECT_NE(listing.find("There is no zipfile comment."), std::string::npos);
    const std::vector<ListedEntry> entries = zipinfo_entries(listing);
    ASSERT_EQ(entries.size(), odt ? 4u : 6u) << listing;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ListedEntry& e = entries[i];
      SCOPED_TRACE(e.name);
      const bool stored = odt && i == 0;
      if (stored) {
        EXPECT_EQ(e.name, "mimetype");
      }
      EXPECT_EQ(e.method, stored ? "none (stored)" : "deflated");
      EXPECT_EQ(e.modified, "1980 Jan 1 00:00:00");
      EXPECT_EQ(e.mode, "-rw-r--r--");
    }
  }
}

// The formatting LibreOffice reads from our files, as its own ODT writes it back: the text of
// the first element named `name` (local name) with attribute `attribute` of value `value`, or of
// the first span whose automatic style sets `property` to `value`.
std::string element_text(const pugi::xml_document& xml, std::string_view name,
                         std::string_view attribute, std::string_view value) {
  for (const pugi::xpath_node& n : xml.select_nodes("//*")) {
    const pugi::xml_node e = n.node();
    if (read::local_name(e.name()) == name && read::attribute(e, attribute) == value) {
      std::string text;
      for (const pugi::xpath_node& t : e.select_nodes(".//text()")) text += t.node().value();
      return text;
    }
  }
  return "(none)";
}

std::string styled_text(const pugi::xml_document& xml, std::string_view property,
                        std::string_view value) {
  for (const pugi::xpath_node& n : xml.select_nodes("//*")) {
    const pugi::xml_node style = n.node();
    if (read::local_name(style.name()) != "style") continue;
    const pugi::xml_node properties = read::child(style, "text-properties");
    if (!properties || read::attribute(properties, property) != value) continue;
    const std::string_view style_name = read::attribute(style, "name").value_or("");
    for (const pugi::xpath_node& m : xml.select_nodes("//*")) {
      const pugi::xml_node span = m.node();
      if (read::local_name(span.name()) == "span" &&
          read::attribute(span, "style-name") == style_name) {
        return span.child_value();
      }
    }
  }
  return "(none)";
}

// The attribute `wanted` of the first element named `name` whose `attribute` is `value`.
std::string_view element_attribute(const pugi::xml_document& xml, std::string_view name,
                                   std::string_view attribute, std::string_view value,
                                   std::string_view wanted) {
  for (const pugi::xpath_node& n : xml.select_nodes("//*")) {
    const pugi::xml_node e = n.node();
    if (read::local_name(e.name()) == name && read::attribute(e, attribute) == value) {
      return read::attribute(e, wanted).value_or("(none)");
    }
  }
  return "(none)";
}

// The parent style of the automatic style of the paragraph whose whole text is `text`.
std::string parent_style(const pugi::xml_document& xml, std::string_view text) {
  for (const pugi::xpath_node& n : xml.select_nodes("//*")) {
    const pugi::xml_node p = n.node();
    if (read::local_name(p.name()) != "p" || p.child_value() != text) continue;
    const std::string_view name = read::attribute(p, "style-name").value_or("");
    return std::string(element_attribute(xml, "style", "name", name, "parent-style-name"));
  }
  return "(none)";
}

TEST(WriteTextLibreOffice, FormattingSurvivesLibreOfficesOdt) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  TextDoc doc = text_doc::rich();
  auto docx = write::docx(doc.body);
  auto odt = write::odt(doc.body);
  ASSERT_TRUE(docx.ok() && odt.ok());
  const std::vector<fs::path> inputs = {scratch.path() / "from_docx.docx",
                                        scratch.path() / "from_odt.odt"};
  ASSERT_TRUE(write_file(inputs[0], *docx));
  ASSERT_TRUE(write_file(inputs[1], *odt));
  const std::vector<fs::path> outputs =
      libreoffice::convert(scratch, inputs, "odt", scratch.path() / "out");
  for (const fs::path& file : outputs) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_FALSE(file.empty()) << "soffice made no ODT";
    const std::string bytes = read_file(file);
    auto package = Package::open(quom::Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(package.ok()) << package.error();
    auto content = package->text("content.xml");
    ASSERT_TRUE(content.ok()) << content.error();
    auto xml = read::parse(*content);
    ASSERT_TRUE(xml.ok()) << xml.error();
    if (file.stem() == "from_odt") {
      EXPECT_EQ(element_text(*xml, "h", "outline-level", "1"), "Heading one");
    } else {
      // Our DOCX styles are named as their ids ("Heading1"), which LibreOffice keeps as plain
      // paragraph styles rather than outline headings.
      EXPECT_EQ(parent_style(*xml, "Heading one"), "Heading1");
    }
    EXPECT_EQ(element_text(*xml, "a", "href", "https://example.com/?a=1&b=2"), "link");
    EXPECT_EQ(styled_text(*xml, "font-weight", "bold"), "bold");
    EXPECT_EQ(styled_text(*xml, "font-style", "italic"), "italic");
    EXPECT_EQ(styled_text(*xml, "text-underline-style", "solid"), "under");
    EXPECT_EQ(styled_text(*xml, "text-line-through-style", "solid"), "strike");
    EXPECT_EQ(styled_text(*xml, "color", "#ff0000"), "colour");
    EXPECT_EQ(styled_text(*xml, "font-size", "14pt"), "size");
    EXPECT_NE(content->find("<text:list "), std::string::npos);
  }
}

}  // namespace write_text_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
