// The RTF export as LibreOffice reads it: its text conversion equals our TXT export, characters
// outside the Basic Multilingual Plane included, and its ODT conversion keeps bold, italic and
// underline span by span.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "formats/import.h"
#include "formats/package.h"
#include "formats/tests/libreoffice.h"
#include "formats/write.h"

namespace tessavant::formats {
namespace {
namespace write_libreoffice_test_local {

namespace fs = std::filesystem;

using libreoffice::kTextFilter;

std::string without_final_line_feed(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// LibreOffice 7.4 reads every space of a run of spaces in RTF as U+2006 (six-per-em space)
// followed by a space; each pair back to the one space written.
std::string single_spaces(std::string_view text) {
  constexpr std::string_view kPair = "\xe2\x80\x86 ";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, kPair.size()) == kPair) {
      out += ' ';
      at += kPair.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// What RTF keeps of a paragraph: its text in runs of equal bold, italic and underline.
using MarkedRun = std::tuple<std::string, bool, bool, bool>;
using Runs = std::vector<std::vector<MarkedRun>>;

void add_run(std::vector<MarkedRun>& runs, const std::string& text, bool b, bool i, bool u) {
  if (text.empty()) return;
  if (!runs.empty() && std::get<1>(runs.back()) == b && std::get<2>(runs.back()) == i &&
      std::get<3>(runs.back()) == u) {
    std::get<0>(runs.back()) += text;
  } else {
    runs.emplace_back(text, b, i, u);
  }
}

// Trailing paragraphs without text do not count: LibreOffice may add one after the last "\par".
void drop_empty_tail(Runs& runs) {
  while (!runs.empty() && runs.back().empty()) runs.pop_back();
}

Runs kept_marks(const engine::Document& document) {
  Runs out;
  const quom::api::QuomText body = document.body();
  for (const engine::flow::Paragraph& p : engine::flow::paragraphs(body.handler())) {
    std::vector<MarkedRun> runs;
    for (const engine::flow::Span& s : p.spans) {
      add_run(runs, p.text.substr(s.range.start, s.range.end - s.range.start), s.marks.bold,
              s.marks.italic, s.marks.underline);
    }
    out.push_back(std::move(runs));
  }
  drop_empty_tail(out);
  return out;
}

// The same read from an ODT's content: the automatic text styles' weight, posture and underline,
// and the text of every paragraph and heading in document order.
struct OdtMarks {
  struct Flags {
    bool b = false, i = false, u = false;
  };
  std::map<std::string, Flags, std::less<>> styles;
  Runs runs;

  void walk(pugi::xml_node node, Flags flags, std::vector<MarkedRun>& paragraph) {
    for (pugi::xml_node child : node.children()) {
      const std::string_view name = child.name();
      if (child.type() == pugi::node_pcdata) {
        add_run(paragraph, single_spaces(child.value()), flags.b, flags.i, flags.u);
      } else if (name == "text:s") {
        const int n = std::max(1, child.attribute("text:c").as_int(1));
        add_run(paragraph, std::string(static_cast<size_t>(n), ' '), flags.b, flags.i, flags.u);
      } else if (name == "text:tab") {
        add_run(paragraph, "\t", flags.b, flags.i, flags.u);
      } else if (name == "text:span" || name == "text:a") {
        Flags inner = flags;
        if (auto it = styles.find(child.attribute("text:style-name").value()); it != styles.end()) {
          inner = it->second;
        }
        walk(child, inner, paragraph);
      } else if (name != "office:annotation" && name != "text:bookmark") {
        walk(child, flags, paragraph);
      }
    }
  }

  void paragraphs(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
      const std::string_view name = child.name();
      if (name == "text:p" || name == "text:h") {
        std::vector<MarkedRun> paragraph;
        Flags flags;
        if (auto it = styles.find(child.attribute("text:style-name").value()); it != styles.end()) {
          flags = it->second;
        }
        walk(child, flags, paragraph);
        runs.push_back(std::move(paragraph));
      } else {
        paragraphs(child);
      }
    }
  }
};

Runs odt_marks(const fs::path& odt) {
  const std::string raw = libreoffice::read_bytes(odt);
  quom::Bytes bytes(raw.begin(), raw.end());
  auto package = Package::open(std::move(bytes));
  if (!package.ok()) return {};
  auto content = package.value().text("content.xml");
  if (!content.ok()) return {};
  pugi::xml_document doc;
  if (!doc.load_string(content.value().c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return {};
  }
  OdtMarks marks;
  for (pugi::xpath_node style : doc.select_nodes("//style:style")) {
    const pugi::xml_node properties = style.node().child("style:text-properties");
    OdtMarks::Flags& f = marks.styles[style.node().attribute("style:name").value()];
    f.b = std::string_view(properties.attribute("fo:font-weight").value()) == "bold";
    f.i = std::string_view(properties.attribute("fo:font-style").value()) == "italic";
    const std::string_view underline = properties.attribute("style:text-underline-style").value();
    f.u = !underline.empty() && underline != "none";
  }
  marks.paragraphs(doc.child("office:document-content").child("office:body").child("office:text"));
  drop_empty_tail(marks.runs);
  return marks.runs;
}

std::string corpus_file(std::string_view name) {
  return libreoffice::read_bytes(fs::path(TESSAVANT_ENGINE_CORPUS) / name);
}

// The corpus's text documents, and one of marks and characters outside the Basic Multilingual
// Plane.
std::vector<engine::Document> documents() {
  std::vector<std::string> sources;
  for (std::string_view name : {"pride-chapter-1.vdoc", "readme.vdoc", "fuzzing.vdoc"}) {
    sources.push_back(corpus_file(name));
  }
  sources.push_back(
      "<document><p><span bold=\"true\" italic=\"true\">a{b}</span></p>"
      "<p>x\ty <span underline=\"true\">caf\xc3\xa9 \xe2\x82\xac</span> "
      "\xf0\x9f\x98\x80 back\\slash</p><p/><p><span bold=\"true\">bold</span> plain "
      "<span italic=\"true\" underline=\"true\" strike=\"true\">both</span></p></document>\n");
  std::vector<engine::Document> out;
  for (const std::string& source : sources) {
    auto imported = read::loaded(source, {});
    if (!imported.ok()) {
      ADD_FAILURE() << "loading a corpus document failed: " << imported.error();
      continue;
    }
    out.push_back(std::move(imported.value().document));
  }
  return out;
}

TEST(WriteLibreOffice, TextConversionOfTheRtfEqualsTheTxtExport) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path out = scratch.path() / "out";
  fs::create_directories(out);
  const std::vector<engine::Document> docs = documents();
  ASSERT_EQ(docs.size(), 4u);
  std::vector<fs::path> inputs;
  std::vector<std::string> texts;
  for (size_t i = 0; i < docs.size(); ++i) {
    auto rtf = write::export_(docs[i], {}, "rtf");
    auto txt = write::export_(docs[i], {}, "txt");
    ASSERT_TRUE(rtf.ok() && txt.ok());
    inputs.push_back(scratch.path() / ("doc" + std::to_string(i) + ".rtf"));
    libreoffice::write_bytes(inputs.back(), rtf.value());
    texts.emplace_back(txt.value().begin(), txt.value().end());
  }

  const std::vector<fs::path> converted = libreoffice::convert(scratch, inputs, kTextFilter, out);
  ASSERT_EQ(converted.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_FALSE(converted[i].empty()) << inputs[i];
    EXPECT_EQ(without_final_line_feed(single_spaces(libreoffice::read_bytes(converted[i]))),
              without_final_line_feed(texts[i]))
        << inputs[i];
  }
  EXPECT_NE(libreoffice::read_bytes(converted[3]).find("\xf0\x9f\x98\x80"), std::string::npos);

  const std::vector<fs::path> odts = libreoffice::convert(scratch, inputs, "odt", out);
  ASSERT_EQ(odts.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_FALSE(odts[i].empty()) << inputs[i];
    EXPECT_EQ(odt_marks(odts[i]), kept_marks(docs[i])) << inputs[i];
  }
  const Runs marked = odt_marks(odts[3]);
  ASSERT_EQ(marked.size(), 4u);
  EXPECT_EQ(marked[0], std::vector<MarkedRun>{MarkedRun("a{b}", true, true, false)});
  EXPECT_EQ(marked[3].size(), 3u);
}

}  // namespace write_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
