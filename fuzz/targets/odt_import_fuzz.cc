// The ODT reader over a sound package whose XML parts are the input: "content.xml", then, after
// a NUL byte, "styles.xml". Whatever the parts hold, the reader either writes a flow source that
// the engine loads or refuses with a message, and it never recurses as deep as the XML nests.
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "formats/odf_text.h"
#include "formats/testing/long_odt.h"
#include "formats/testing/odf_fixture.h"
#include "fuzz/flow_written.h"
#include "fuzz/odf_parts.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace odt_import_fuzz_local {

namespace formats = tessavant::formats;
namespace read = tessavant::formats::read;

constexpr std::string_view kWarningEnd =
    " content was not imported; the original file is unchanged.";

void run(BytesView input) {
  const formats::Package package = odf_parts::package(input, "text");
  auto translation = read::odt_source(package);
  auto measured = read::odt_measure(package);
  require(measured.ok() == translation.ok(), "measuring the source fails where writing it fails");
  if (!translation.ok()) {
    require(measured.error().chain() == translation.error().chain(),
            "measuring the source fails as writing it fails");
    require(!odf_parts::content_is_text(input) ||
                translation.error().chain().starts_with("invalid Office XML: "),
            "a readable content part fails only as invalid XML");
    return;
  }
  require(translation->source.starts_with("<document>\n") &&
              translation->source.ends_with("</document>"),
          "the source is one document element");
  require(translation->warnings.size() <= 8, "each name warns at most once");
  for (const std::string& w : translation->warnings) {
    require(w.ends_with(kWarningEnd), "a warning names content left out");
  }
  require(
      tessavant::engine::xml::flow_written::read_as(translation->paragraphs, translation->source),
      "the paragraphs built beside the source are what it reads as");
  require(measured->size == translation->source.size() &&
              measured->warnings == translation->warnings &&
              measured->paragraphs == translation->paragraphs,
          "measuring the source gives its size, warnings and paragraphs");
  auto imported = read::odt(package);
  require(imported.ok() || imported.error().unsupported() != nullptr,
          "the engine loads the source or the import is refused");
  auto of_source =
      read::loaded(translation->source, translation->paragraphs, translation->warnings);
  require(imported.ok() == of_source.ok() &&
              (imported.ok() || imported.error().chain() == of_source.error().chain()),
          "the import gives what loading the written source gives");
}

std::vector<Bytes> seeds() {
  namespace odf_fixture = tessavant::formats::odf_fixture;
  auto content = [](std::string_view automatic, std::string_view body) {
    return odf_fixture::content("text", automatic, body);
  };
  const std::string styles = odf_fixture::styles(
      R"(<office:styles><style:style style:name="Title" style:family="paragraph">)"
      R"(<style:text-properties fo:font-size="28pt" fo:font-weight="bold"/></style:style>)"
      R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1"/>)"
      R"(</text:list-style></office:styles><office:master-styles><style:master-page>)"
      R"(<style:header><text:p>head</text:p></style:header></style:master-page>)"
      R"(</office:master-styles>)");
  std::vector<Bytes> out = {
      odf_parts::input(content("", "<text:p>Hello world</text:p><text:p>Second line</text:p>")),
      odf_parts::input(
          content(R"(<style:style style:name="P1" style:family="paragraph" )"
                  R"(style:parent-style-name="Title"><style:paragraph-properties )"
                  R"(fo:margin-left="0.5in" fo:text-align="end"/></style:style>)"
                  R"(<style:style style:name="T1" style:family="text"><style:text-properties )"
                  R"(fo:font-style="italic" fo:color="#AA0000" style:font-name="Courier"/>)"
                  R"(</style:style>)",
                  R"(<text:h text:outline-level="5">Deep</text:h><text:list text:style-name="L1">)"
                  R"(<text:list-item><text:p text:style-name="P1">a<text:s text:c="3"/>)"
                  R"(<text:span text:style-name="T1">b<text:tab/>c<text:line-break/></text:span>)"
                  R"(<text:a xlink:href="https://e.com/">link</text:a></text:p></text:list-item>)"
                  R"(</text:list>)"),
          styles),
      odf_parts::input(
          content("", R"(<table:table xmlns:table="urn:t"><table:table-row><table:table-cell>)"
                      R"(<text:p>cell<text:note><text:note-body><text:p>n</text:p>)"
                      R"(</text:note-body></text:note></text:p></table:table-cell>)"
                      R"(</table:table-row></table:table>)")),
      odf_parts::input(content("", "<text:sequence-decls/>"), "<a><b>"),
      odf_parts::input("<a><b>"),
      odf_parts::input("<!DOCTYPE a><a/>"),
  };
  // The long document's parts as its package holds them.
  auto package = tessavant::formats::Package::open(tessavant::formats::long_odt::package());
  if (!package.ok()) QUOM_PANIC("the long document's package does not open");
  auto long_content = package->text("content.xml");
  auto long_styles = package->text("styles.xml");
  if (!long_content.ok() || !long_styles.ok()) QUOM_PANIC("the long document's parts do not read");
  out.push_back(odf_parts::input(*long_content, *long_styles));
  return out;
}

}  // namespace odt_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(odt_import, odt_import_fuzz_local::run, odt_import_fuzz_local::seeds);

}  // namespace quom::fuzz
