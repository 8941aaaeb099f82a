// ODP import of LibreOffice's own presentations: its frames land where their geometry says, with
// the fill of its default graphic style, and a talk shows the texts of its PPTX import.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/deck.h"
#include "formats/import.h"
#include "formats/odp.h"
#include "formats/testing/talk.h"
#include "formats/tests/deck_text.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace odp_libreoffice_test_local {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each slide's element texts, joined.
std::vector<std::string> slide_texts(const Document& deck) {
  std::vector<std::string> out;
  for (const engine::deck::Slide& slide : engine::deck::read(deck.slides())) {
    std::string text;
    for (const engine::deck::Element& element : slide.elements) {
      text += deck_text::shown(element.text.to_string());
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(OdpLibreOffice, DecksOfLibreOffice) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  fs::create_directories(in);
  write_file(in / "two.fodp", talk::kTwoPages);
  write_file(in / "talk.fodp", talk::fodp(20));
  const std::vector<fs::path> odp =
      libreoffice::convert(scratch, {in / "two.fodp", in / "talk.fodp"}, "odp", scratch.path());
  ASSERT_FALSE(odp[0].empty()) << "soffice made no two.odp";
  ASSERT_FALSE(odp[1].empty()) << "soffice made no talk.odp";

  // The frame's graphic style inherits LibreOffice's default graphic style "standard", whose
  // fill colour is kept apart from its list style of the same name.
  auto two = import(odp[0].string());
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->warnings, std::vector<std::string>{});
  const std::vector<engine::deck::Slide> slides = engine::deck::read(two->document.slides());
  ASSERT_EQ(slides.size(), 2u);
  auto bytes = read_file(odp[0].string());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto package = Package::open(std::move(bytes).value());
  ASSERT_TRUE(package.ok()) << package.error();
  auto source = read::odp_source(*package);
  ASSERT_TRUE(source.ok()) << source.error();
  const std::string first =
      "<section>\n<div data-role=\"text\" style=\"left: 68.57px; top: 68.57px; width: 342.86px; "
      "height: 102.86px; background: #729fcf\">";
  EXPECT_EQ(source->source.find(first), read::kDeckHead.size()) << source->source;
  EXPECT_EQ(slide_texts(two->document), (std::vector<std::string>{"Hello slides", "Second page"}));

  // The talk: its picture is named, and each slide shows what its PPTX import shows.
  auto talk = import(odp[1].string());
  ASSERT_TRUE(talk.ok()) << talk.error();
  EXPECT_EQ(talk->warnings, std::vector<std::string>{
                                "image content was not imported; the original file is unchanged."});
  const fs::path pptx = libreoffice::convert(scratch, odp[1], "pptx", scratch.path() / "pptx");
  ASSERT_FALSE(pptx.empty()) << "soffice made no talk.pptx";
  auto talk_pptx = import(pptx.string());
  ASSERT_TRUE(talk_pptx.ok()) << talk_pptx.error();
  const std::vector<std::string> texts = slide_texts(talk->document);
  ASSERT_EQ(texts.size(), 20u);
  EXPECT_EQ(texts, slide_texts(talk_pptx->document));
  EXPECT_EQ(texts[6].find("Part 7: growth & changePoint 7.1 caf\xc3\xa9"), 0u) << texts[6];
}

}  // namespace odp_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
