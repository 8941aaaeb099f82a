// The readers refuse a file past a bound of the engine's loader (engine/bounds.h) as the loader
// would, before making the source, and past the parsed part's and the native file's bounds before
// building what they would hold.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "engine/bounds.h"
#include "formats/docx.h"
#include "formats/import.h"
#include "formats/odf_text.h"
#include "formats/odp.h"
#include "formats/pptx.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"

namespace tessavant::formats {
namespace {
namespace import_bounds_test_local {

namespace bounds = engine::bounds;

std::string repeated(std::string_view piece, uint64_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (uint64_t i = 0; i < n; ++i) out += piece;
  return out;
}

Package package_of(quom::Bytes bytes) {
  auto package = Package::open(std::move(bytes));
  EXPECT_TRUE(package.ok());
  return std::move(package).value();
}

// A presentation of `pages` pages of `page`; a `crc` other than the content's own damages it.
Package odp_of(uint64_t pages, std::string_view page, std::optional<uint32_t> crc = {}) {
  return package_of(zip_fixture::archive({
      {.name = "mimetype", .data = "application/vnd.oasis.opendocument.presentation", .method = 0},
      {.name = "content.xml",
       .data = odf_fixture::content(
           "presentation", "", repeated(fmt::format("<draw:page>{}</draw:page>", page), pages)),
       .crc = crc},
  }));
}

constexpr std::string_view kFrame =
    R"(<draw:frame svg:x="1cm" svg:y="1cm" svg:width="2cm" svg:height="1cm"/>)";

// A presentation of `slides` slides, every one of them the part holding `shapes` shapes; a CRC-32
// other than their own damages the presentation part or the slide.
Package pptx_of(uint64_t slides, uint64_t shapes, std::optional<uint32_t> presentation_crc = {},
                std::optional<uint32_t> slide_crc = {}) {
  std::string ids;
  for (uint64_t i = 0; i < slides; ++i) ids += fmt::format(R"(<p:sldId id="{}" r:id="s"/>)", i);
  return package_of(zip_fixture::archive({
      {.name = "ppt/presentation.xml",
       .data = R"(<p:presentation xmlns:p="urn:p" xmlns:r="urn:r"><p:sldIdLst>)" + ids +
               "</p:sldIdLst></p:presentation>",
       .crc = presentation_crc},
      {.name = "ppt/_rels/presentation.xml.rels",
       .data = R"(<Relationships><Relationship Id="s" Target="slides/slide1.xml"/>)"
               "</Relationships>"},
      {.name = "ppt/slides/slide1.xml",
       .data = R"(<p:sld xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree>)" +
               repeated("<p:sp><p:txBody><a:p><a:r><a:t>x</a:t></a:r></a:p></p:txBody></p:sp>",
                        shapes) +
               "</p:spTree></p:cSld></p:sld>",
       .crc = slide_crc},
  }));
}

Package docx_of(std::string body) {
  return package_of(zip_fixture::archive(
      {{.name = "word/document.xml",
        .data = R"(<w:document xmlns:w="urn:w"><w:body>)" + body + "</w:body></w:document>"}}));
}

std::string refused(std::string_view why) {
  return fmt::format(
      "Tessavant cannot import this file safely (content outside the native model: {}). The "
      "original file is unchanged.",
      why);
}

TEST(ImportBounds, PastABoundTheFileIsRefused) {
  struct Case {
    std::string_view name;
    std::function<quom::Result<Imported, Error>()> import;
    std::string chain;
  };
  const Case kCases[] = {
      {"ODP pages", [] { return read::odp(odp_of(bounds::kSlides + 1, "")); },
       refused(bounds::kTooManySlides)},
      {"ODP shapes",
       [] { return read::odp(odp_of(1, repeated(kFrame, bounds::kSlideElements + 1))); },
       refused(bounds::kTooManySlideElements)},
      {"PPTX slides", [] { return read::pptx(pptx_of(bounds::kSlides + 1, 0)); },
       refused(bounds::kTooManySlides)},
      {"PPTX shapes", [] { return read::pptx(pptx_of(6, bounds::kSlideElements / 6 + 1)); },
       refused(bounds::kTooManySlideElements)},
      // Too many to load within seconds under the sanitizers, though once within the bound.
      {"PPTX shapes of one slide, 40,960", [] { return read::pptx(pptx_of(1, 40'960)); },
       refused("deck exceeds 15,000 slide elements")},
      {"a source past the native file's bound",
       [] {
         const std::string text(read::kMaxSourceBytes, 'a');
         return read::odt(package_of(odf_fixture::package(
             "text", odf_fixture::content("text", "", "<text:p>" + text + "</text:p>"))));
       },
       refused(read::kSourceTooLarge)},
      {"a part of too many nodes",
       [] { return read::docx(docx_of(repeated("<w:p/>", read::kMaxPartNodes))); },
       "invalid Office XML: the XML part holds more than 5,000,000 nodes"},
      {"a part of too many attributes",
       [] {
         return read::docx(
             docx_of("<w:p" + repeated(" a=\"\"", read::kMaxPartAttributes + 1) + "/>"));
       },
       "invalid Office XML: the XML part holds more than 5,000,000 attributes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto imported = c.import();
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().chain(), c.chain);
  }
}

// A deck past a bound is refused from the start of its part, as the part is read: the rest is
// never inflated, so the damaged end of each part here is never reached.
TEST(ImportBounds, PastADeckBoundTheRestIsNotRead) {
  constexpr uint32_t kWrong = 1;
  constexpr std::string_view kInNotes =
      R"(<presentation:notes><draw:frame svg:width="1cm"/></presentation:notes>)";
  struct Case {
    std::string_view name;
    std::function<quom::Result<Imported, Error>()> import;
    std::string_view why;
  };
  const Case kCases[] = {
      {"ODP pages", [&] { return read::odp(odp_of(bounds::kSlides + 10'000, kInNotes, kWrong)); },
       bounds::kTooManySlides},
      {"ODP shapes",
       [&] {
         return read::odp(odp_of(3, repeated(kFrame, bounds::kSlideElements / 2 + 1), kWrong));
       },
       bounds::kTooManySlideElements},
      {"PPTX slides", [&] { return read::pptx(pptx_of(bounds::kSlides + 30'000, 0, kWrong)); },
       bounds::kTooManySlides},
      {"PPTX shapes",
       [&] { return read::pptx(pptx_of(1, bounds::kSlideElements + 30'000, {}, kWrong)); },
       bounds::kTooManySlideElements},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto imported = c.import();
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().chain(), refused(c.why));
  }
}

// A text document past the paragraph bound is refused before its source is made.
TEST(ImportBounds, PastTheParagraphBoundNoSourceIsMade) {
  const Package odt = package_of(odf_fixture::package(
      "text", odf_fixture::content("text", "",
                                   repeated("<text:p/>", bounds::kParagraphs / 2) +
                                       repeated("<text:h/>", bounds::kParagraphs / 2 + 1))));
  const auto source = read::odt_source(odt);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().chain(), refused(bounds::kTooManyParagraphs));
}

TEST(ImportBounds, AtTheBoundsTheSourceIsMade) {
  auto odp = read::odp_source(odp_of(bounds::kSlides, ""));
  ASSERT_TRUE(odp.ok()) << odp.error().chain();
  // A page's notes hold no slide elements, and a page in a page is part of it.
  auto notes = read::odp_source(
      odp_of(1, repeated(kFrame, bounds::kSlideElements) +
                    R"(<presentation:notes><draw:frame/></presentation:notes><draw:page/>)"));
  ASSERT_TRUE(notes.ok()) << notes.error().chain();
  auto pptx = read::pptx_source(pptx_of(5, bounds::kSlideElements / 5));
  ASSERT_TRUE(pptx.ok()) << pptx.error().chain();
}

}  // namespace import_bounds_test_local
}  // namespace
}  // namespace tessavant::formats
