// PPTX import of LibreOffice's own presentations: its metadata is refused, and without it the
// shapes land where its geometry says, with the texts Python's zipfile reads from the slides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/deck.h"
#include "formats/import.h"
#include "formats/pptx.h"
#include "formats/testing/talk.h"
#include "formats/tests/deck_text.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace pptx_libreoffice_test_local {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Copies a package without "docProps/core.xml" and prints, as a JSON list, the "a:t" texts of
// each slide joined, in the order of the presentation's slide list.
constexpr std::string_view kSlideTexts = R"(
import json, sys, zipfile, xml.etree.ElementTree as ET
P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'
with zipfile.ZipFile(sys.argv[1]) as z, zipfile.ZipFile(sys.argv[2], 'w') as out:
    rels = {r.get('Id'): r.get('Target')
            for r in ET.fromstring(z.read('ppt/_rels/presentation.xml.rels'))}
    texts = []
    for entry in ET.fromstring(z.read('ppt/presentation.xml')).iter(P + 'sldId'):
        slide = ET.fromstring(z.read('ppt/' + rels[entry.get(R + 'id')]))
        texts.append(''.join(t.text or '' for t in slide.iter(A + 't')))
    # writestr moves the entry's offset to the copy's, so the texts are read first.
    for info in z.infolist():
        if info.filename != 'docProps/core.xml':
            out.writestr(info, z.read(info.filename))
print(json.dumps(texts))
)";

// The texts Python reads from `pptx`, and the copy without core properties.
std::vector<std::string> without_core(const libreoffice::Scratch& scratch, const fs::path& pptx,
                                      const fs::path& copy) {
  const fs::path script = scratch.path() / "slide_texts.py";
  const fs::path printed = scratch.path() / (pptx.stem().string() + ".json");
  write_file(script, kSlideTexts);
  EXPECT_EQ(libreoffice::run({"/usr/bin/python3", script.string(), pptx.string(), copy.string()},
                             printed),
            0)
      << read_file(printed);
  return nlohmann::json::parse(read_file(printed)).get<std::vector<std::string>>();
}

TEST(PptxLibreOffice, DecksOfLibreOffice) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "two.fodp", talk::kTwoPages);
  write_file(in / "talk.fodp", talk::fodp(20));
  const std::vector<fs::path> made =
      libreoffice::convert(scratch, {in / "two.fodp", in / "talk.fodp"}, "pptx", out);
  ASSERT_FALSE(made[0].empty()) << "soffice made no two.pptx";
  ASSERT_FALSE(made[1].empty()) << "soffice made no talk.pptx";

  // LibreOffice writes its language into the core properties: the host refuses on that alone.
  auto as_written = import(made[0].string());
  ASSERT_TRUE(as_written.ok()) << as_written.error();
  EXPECT_EQ(as_written->warnings, std::vector<std::string>{std::string(kMetadataWarning)});

  const fs::path two = scratch.path() / "two.pptx";
  EXPECT_EQ(without_core(scratch, made[0], two),
            (std::vector<std::string>{"Hello slides", "Second page"}));
  const std::string two_bytes = read_file(two);
  auto package = Package::open(quom::Bytes(two_bytes.begin(), two_bytes.end()));
  ASSERT_TRUE(package.ok()) << package.error();
  auto source = read::pptx_source(*package);
  ASSERT_TRUE(source.ok()) << source.error();
  EXPECT_EQ(source->warnings, std::vector<std::string>{});
  // 720000 EMU of a 10080625 × 5670550 slide: 68.567 across and 68.565 down.
  const std::string first =
      R"(<div data-role="text" style="left: 68.57px; top: 68.56px; width: 342.84px; height: )"
      R"(102.85px; background: #729fcf"><p><span style="color: #000000; font-size: 18px">)"
      "Hello slides</span></p></div>\n";
  EXPECT_NE(source->source.find(std::string(read::kDeckHead) + "<section>\n" + first),
            std::string::npos)
      << source->source;
  auto imported = import(two.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings, std::vector<std::string>{});
  ASSERT_EQ(engine::deck::read(imported->document.slides()).size(), 2u);

  // The talk: its picture, rotated frame and triangle are named, and every text of its slides
  // is in its elements, slide by slide.
  auto talk_written = import(made[1].string());
  ASSERT_TRUE(talk_written.ok()) << talk_written.error();
  const std::vector<std::string> reasons = {
      "blipFill content was not imported; the original file is unchanged.",
      "pic content was not imported; the original file is unchanged.",
      "rotated or flipped slide shapes",
      "slide shape geometry outside the native model",
  };
  std::vector<std::string> with_metadata = reasons;
  with_metadata.emplace_back(kMetadataWarning);
  EXPECT_EQ(talk_written->warnings, with_metadata);

  const fs::path talk = scratch.path() / "talk.pptx";
  const std::vector<std::string> texts = without_core(scratch, made[1], talk);
  auto talk_imported = import(talk.string());
  ASSERT_TRUE(talk_imported.ok()) << talk_imported.error();
  EXPECT_EQ(talk_imported->warnings, reasons);
  std::vector<std::string> element_texts;
  size_t elements = 0;
  for (const engine::deck::Slide& slide : engine::deck::read(talk_imported->document.slides())) {
    std::string text;
    for (const engine::deck::Element& element : slide.elements) {
      text += deck_text::shown(element.text.to_string());
      ++elements;
    }
    element_texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 20u);
  EXPECT_EQ(element_texts, texts);
  // Two frames a page, an ellipse every third, a rectangle every fourth, the triangle and the
  // rotated frame; the picture is no shape.
  EXPECT_EQ(elements, 40u + 6 + 5 + 2);
  EXPECT_EQ(texts[6].find("Part 7: growth & changePoint 7.1 caf\xc3\xa9"), 0u) << texts[6];
}

}  // namespace pptx_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
