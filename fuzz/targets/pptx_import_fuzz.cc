// PPTX import of a valid presentation package one of whose XML parts is the input: the first byte
// picks the slide, the presentation or its relationships, the rest is that part's text. Whatever
// the part holds, the import fails with one of its own errors or gives a deck the engine loads,
// with warnings sorted and without repeats, one slide per section written.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/deck.h"
#include "formats/pptx.h"
#include "formats/testing/zip_fixture.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace pptx_import_fuzz_local {

namespace formats = tessavant::formats;
using formats::zip_fixture::Entry;

constexpr std::string_view kParts[] = {
    "ppt/slides/slide1.xml",
    "ppt/presentation.xml",
    "ppt/_rels/presentation.xml.rels",
};

constexpr std::string_view kNamespaces =
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

std::string slide(std::string_view tree) {
  return std::string("<p:sld ") + std::string(kNamespaces) + "><p:cSld><p:spTree>" +
         std::string(tree) + "</p:spTree></p:cSld></p:sld>";
}

// The shapes as LibreOffice writes them: a text frame, a placeholder title without geometry, an
// ellipse with a fill, a rotated triangle in a group, a picture.
const std::string& kSlide() {
  static const std::string text = slide(
      R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
      R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"
      R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)"
      R"(<p:sp><p:nvSpPr><p:cNvPr id="41" name=""/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
      R"(<p:spPr><a:xfrm><a:off x="720000" y="720000"/><a:ext cx="3600000" cy="1080000"/>)"
      R"(</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill>)"
      R"(<a:srgbClr val="729fcf"/></a:solidFill></p:spPr><p:txBody><a:bodyPr/><a:p><a:r>)"
      R"(<a:rPr b="1" i="1" sz="1800"><a:solidFill><a:srgbClr val="000000"/></a:solidFill>)"
      R"(</a:rPr><a:t>Hello &amp; &lt;slides&gt;</a:t></a:r><a:br/><a:fld type="slidenum">)"
      R"(<a:t>1</a:t></a:fld></a:p></p:txBody></p:sp>)"
      R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/>)"
      R"(</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:p><a:r><a:t>Title</a:t></a:r></a:p>)"
      R"(</p:txBody></p:sp>)"
      R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="e"/><p:cNvSpPr/><p:nvPr><p:ph idx="1"/>)"
      R"(</p:nvPr></p:nvSpPr><p:spPr><a:xfrm flipH="1"><a:off x="-5" y="1e3"/>)"
      R"(<a:ext cx="inf" cy="x"/></a:xfrm><a:prstGeom prst="ellipse"/></p:spPr></p:sp>)"
      R"(<p:grpSp><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="4" name="g"/><p:cNvSpPr/>)"
      R"(<p:nvPr><p:ph type="subTitle"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm rot="60000">)"
      R"(<a:off x="1" y="2"/><a:ext cx="3" cy="4"/></a:xfrm><a:prstGeom prst="triangle"/>)"
      R"(</p:spPr></p:sp></p:grpSp>)"
      R"(<p:pic><p:nvPicPr/><p:blipFill><a:blip r:embed="rId9"/></p:blipFill></p:pic>)");
  return text;
}

const std::string& kPresentation() {
  static const std::string text =
      std::string("<p:presentation ") + std::string(kNamespaces) +
      R"(><p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/>)"
      R"(</p:sldIdLst><p:sldSz cx="10080625" cy="5670550"/></p:presentation>)";
  return text;
}

constexpr std::string_view kRelationships =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId2" Type="slide" Target="slides/slide1.xml"/>)"
    R"(<Relationship Id="rId3" Type="slide" Target="slides/slide2.xml"/>)"
    R"(</Relationships>)";

bool is_own_error(const formats::Error& error) {
  const std::string chain = error.chain();
  return chain.starts_with("invalid Office XML: ") || chain.starts_with("missing Office part ") ||
         chain == "slide has no relationship" || chain == "slide relationship is missing" ||
         chain.starts_with("invalid data");
}

size_t count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

void run(BytesView input) {
  const auto [which, body] = pick(input, std::size(kParts));
  std::vector<Entry> entries = {
      {.name = std::string(kParts[0]), .data = kSlide(), .method = 0},
      {.name = std::string(kParts[1]), .data = kPresentation(), .method = 0},
      {.name = std::string(kParts[2]), .data = std::string(kRelationships), .method = 0},
      {.name = "ppt/slides/slide2.xml", .data = slide(""), .method = 0},
  };
  entries[which].data.assign(as_chars(body));
  auto package = formats::Package::open(formats::zip_fixture::archive(entries));
  require(package.ok(), "the package opens");
  auto translated = formats::read::pptx_source(*package);
  if (!translated.ok()) {
    require(is_own_error(translated.error()), "a PPTX failure is one of the reader's own");
    return;
  }
  const std::vector<std::string>& warnings = translated->warnings;
  require(std::adjacent_find(warnings.begin(), warnings.end(),
                             [](const std::string& a, const std::string& b) { return a >= b; }) ==
              warnings.end(),
          "warnings are sorted without repeats");
  auto imported = formats::read::loaded(translated->source, warnings);
  require(imported.ok(), "every deck the reader writes loads");
  require(tessavant::engine::deck::read(imported->document.slides()).size() ==
              count(translated->source, "<section>\n"),
          "one slide per section");
}

std::vector<Bytes> seeds() {
  const std::string texts[] = {
      kSlide(),
      slide(""),
      kPresentation(),
      std::string(kRelationships),
      // No slide size, a slide without "r:id", one whose id is not related.
      std::string("<p:presentation ") + std::string(kNamespaces) +
          R"(><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>)",
      std::string("<p:presentation ") + std::string(kNamespaces) +
          R"(><p:sldIdLst><p:sldId id="256"/></p:sldIdLst></p:presentation>)",
      R"(<Relationships><Relationship Id="rId2" Target="slides/absent.xml"/></Relationships>)",
  };
  const uint8_t selectors[] = {0, 0, 1, 2, 1, 1, 2};
  std::vector<Bytes> out;
  for (size_t i = 0; i < std::size(texts); ++i) {
    out.push_back(with_selector(selectors[i], as_bytes(texts[i])));
  }
  return out;
}

}  // namespace pptx_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(pptx_import, pptx_import_fuzz_local::run, pptx_import_fuzz_local::seeds);

}  // namespace quom::fuzz
