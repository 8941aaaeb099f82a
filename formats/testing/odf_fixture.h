// Small OpenDocument packages for the ODF readers' tests, fuzz targets and benchmarks: the parts
// with the usual namespace declarations around the content a case needs.
//
//   quom::Bytes odt = odf_fixture::package("text", odf_fixture::content("text", "", "<text:p/>"));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/testing/zip_fixture.h"

namespace tessavant::formats::odf_fixture {

inline constexpr std::string_view kNamespaces =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
    R"(office:version="1.3")";

// "content.xml" of a document of `kind` ("text", "presentation"): `automatic` as its automatic
// styles and `body` inside "office:{kind}".
inline std::string content(std::string_view kind, std::string_view automatic,
                           std::string_view body) {
  return "<office:document-content " + std::string(kNamespaces) + "><office:automatic-styles>" +
         std::string(automatic) +
         "</office:automatic-styles><office:body><office:" + std::string(kind) + ">" +
         std::string(body) + "</office:" + std::string(kind) +
         "></office:body></office:document-content>";
}

// "styles.xml" holding `inner`.
inline std::string styles(std::string_view inner) {
  return "<office:document-styles " + std::string(kNamespaces) + ">" + std::string(inner) +
         "</office:document-styles>";
}

// The package of a document of `kind`: "mimetype", "content.xml" and, when given, "styles.xml",
// deflated or, with `stored`, as they are.
inline quom::Bytes package(std::string_view kind, std::string content,
                           std::optional<std::string> styles = std::nullopt, bool stored = false) {
  const uint16_t method = stored ? 0 : 8;
  std::vector<zip_fixture::Entry> entries = {
      {.name = "mimetype",
       .data = "application/vnd.oasis.opendocument." + std::string(kind),
       .method = 0},
      {.name = "content.xml", .data = std::move(content), .method = method},
  };
  if (styles)
    entries.push_back({.name = "styles.xml", .data = std::move(*styles), .method = method});
  return zip_fixture::archive(entries);
}

}  // namespace tessavant::formats::odf_fixture
