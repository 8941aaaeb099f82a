// The ODP reader over a sound package whose XML parts are the input: "content.xml", then, after
// a NUL byte, "styles.xml". Whatever the parts hold, the reader either writes a deck source that
// the engine loads or refuses with a message, and it never recurses as deep as the XML nests.
#include <string>
#include <string_view>
#include <vector>

#include "formats/odp.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/talk.h"
#include "fuzz/odf_parts.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace odp_import_fuzz_local {

namespace formats = tessavant::formats;
namespace read = tessavant::formats::read;

void run(BytesView input) {
  const formats::Package package = odf_parts::package(input, "presentation");
  auto translated = read::odp_source(package);
  if (!translated.ok()) {
    require(!odf_parts::content_is_text(input) ||
                translated.error().chain().starts_with("invalid Office XML: "),
            "a readable content part fails only as invalid XML");
    return;
  }
  require(translated->source.starts_with(read::kDeckHead) &&
              translated->source.ends_with("</body>\n</html>"),
          "the source is one deck");
  require(translated->warnings.size() <= 4, "each name warns at most once");
  auto imported = read::odp(package);
  require(imported.ok() || imported.error().unsupported() != nullptr,
          "the engine loads the source or the import is refused");
}

std::vector<Bytes> seeds() {
  namespace odf_fixture = tessavant::formats::odf_fixture;
  auto content = [](std::string_view automatic, std::string_view body) {
    return odf_fixture::content("presentation", automatic, body);
  };
  const std::string styles = odf_fixture::styles(
      R"(<office:styles><style:style style:name="standard" style:family="graphic">)"
      R"(<style:graphic-properties draw:fill="solid" draw:fill-color="#729fcf"/></style:style>)"
      R"(<text:list-style style:name="standard"><text:list-level-style-bullet text:level="1"/>)"
      R"(</text:list-style></office:styles><office:automatic-styles><style:page-layout )"
      R"(style:name="PM1"><style:page-layout-properties fo:page-width="21cm" )"
      R"(fo:page-height="29.7cm"/></style:page-layout><style:page-layout style:name="PM2">)"
      R"(<style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/>)"
      R"(</style:page-layout></office:automatic-styles><office:master-styles>)"
      R"(<style:master-page style:name="Default" style:page-layout-name="PM2"/>)"
      R"(</office:master-styles>)");
  return {
      odf_parts::input(
          content(
              R"(<style:style style:name="gr1" style:family="graphic" )"
              R"(style:parent-style-name="standard"/><style:style style:name="T1" )"
              R"(style:family="text"><style:text-properties fo:font-weight="bold"/>)"
              R"(</style:style>)",
              R"(<draw:page draw:master-page-name="Default"><draw:frame draw:style-name="gr1" )"
              R"(svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box>)"
              R"(<text:p>Hello <text:span text:style-name="T1">slides</text:span></text:p>)"
              R"(<text:list><text:list-item><text:p>point</text:p></text:list-item></text:list>)"
              R"(</draw:text-box></draw:frame><draw:g><draw:ellipse svg:x="1in"/>)"
              R"(<draw:custom-shape><text:p>shape</text:p></draw:custom-shape></draw:g>)"
              R"(<presentation:notes><draw:frame><draw:text-box><text:p>notes</text:p>)"
              R"(</draw:text-box></draw:frame></presentation:notes></draw:page>)"),
          styles),
      odf_parts::input(content("", R"(<draw:page><draw:frame><draw:image/></draw:frame>)"
                                   R"(<draw:rect svg:width="-1e40cm"/></draw:page>)")),
      odf_parts::input(content("", ""), "<a>"),
      odf_parts::input("<a>"),
      odf_parts::input(tessavant::formats::talk::fodp(4)),
  };
}

}  // namespace odp_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(odp_import, odp_import_fuzz_local::run, odp_import_fuzz_local::seeds);

}  // namespace quom::fuzz
