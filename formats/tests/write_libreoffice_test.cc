// The RTF export as LibreOffice reads it: its text conversion equals our TXT export, characters
// outside the Basic Multilingual Plane included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/import.h"
#include "formats/tests/libreoffice.h"
#include "formats/write.h"

namespace tessavant::formats {
namespace {
namespace write_libreoffice_test_local {

namespace fs = std::filesystem;

constexpr std::string_view kTextFilter = "txt:Text (encoded):UTF8,LF,,,false";

void write_file(const fs::path& path, const quom::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

std::string corpus_file(std::string_view name) {
  std::ifstream in(std::string(TESSAVANT_ENGINE_CORPUS "/") + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  if (!libreoffice::available()) {
    if (libreoffice::required()) FAIL() << "soffice is not installed";
    GTEST_SKIP() << "soffice is not installed";
  }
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
    write_file(inputs.back(), rtf.value());
    texts.emplace_back(txt.value().begin(), txt.value().end());
  }

  const std::vector<fs::path> converted = libreoffice::convert(scratch, inputs, kTextFilter, out);
  ASSERT_EQ(converted.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_FALSE(converted[i].empty()) << inputs[i];
    EXPECT_EQ(without_final_line_feed(single_spaces(read_text(converted[i]))),
              without_final_line_feed(texts[i]))
        << inputs[i];
  }
  EXPECT_NE(read_text(converted[3]).find("\xf0\x9f\x98\x80"), std::string::npos);
}

}  // namespace write_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
