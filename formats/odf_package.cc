#include "formats/odf_package.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/package_writer.h"

namespace tessavant::formats::write {
namespace {

constexpr std::string_view kOdfNamespaces =
    R"(xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" )"
    R"(xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" )"
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink")";

// Between the namespaces and the closing tag of "office:document-styles".
constexpr std::string_view kOdfStyles =
    R"( office:version="1.3"><office:styles>)"
    R"(<style:style style:name="Title" style:family="paragraph">)"
    R"(<style:text-properties fo:font-size="32pt" fo:font-weight="bold"/></style:style>)"
    R"(<text:list-style style:name="Bullet">)"
    "<text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"\xe2\x80\xa2\">"
    R"(<style:list-level-properties text:space-before="0pt" text:min-label-width="18pt"/>)"
    R"(</text:list-level-style-bullet></text:list-style>)"
    R"(<text:list-style style:name="Number">)"
    R"(<text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix=".">)"
    R"(<style:list-level-properties text:space-before="0pt" text:min-label-width="18pt"/>)"
    R"(</text:list-level-style-number></text:list-style></office:styles>)"
    R"(<office:automatic-styles><style:page-layout style:name="Page">)"
    R"(<style:page-layout-properties fo:page-width="960pt" fo:page-height="540pt"/>)"
    R"(</style:page-layout></office:automatic-styles><office:master-styles>)"
    R"(<style:master-page style:name="Default" style:page-layout-name="Page"/>)"
    R"(</office:master-styles></office:document-styles>)";

}  // namespace

quom::Result<quom::Bytes, Error> odf_package(std::string_view kind,
                                             std::string_view automatic_styles,
                                             std::string_view body) {
  const std::string media_type = fmt::format("application/vnd.oasis.opendocument.{}", kind);
  std::string content;
  content.reserve(automatic_styles.size() + body.size() + 1024);
  content += "<office:document-content ";
  content += kOdfNamespaces;
  content += R"( office:version="1.3"><office:automatic-styles>)";
  content += automatic_styles;
  content += "</office:automatic-styles><office:body><office:";
  content += kind;
  content += '>';
  content += body;
  content += "</office:";
  content += kind;
  content += "></office:body></office:document-content>";
  std::vector<PackagePart> parts;
  parts.push_back({"mimetype", media_type});
  parts.push_back({"content.xml", std::move(content)});
  parts.push_back(
      {"styles.xml", fmt::format("<office:document-styles {}{}", kOdfNamespaces, kOdfStyles)});
  parts.push_back(
      {"META-INF/manifest.xml",
       fmt::format(R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:)"
                   R"(manifest:1.0" manifest:version="1.3"><manifest:file-entry )"
                   R"(manifest:full-path="/" manifest:media-type="{}"/><manifest:file-entry )"
                   R"(manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
                   R"(<manifest:file-entry manifest:full-path="styles.xml" )"
                   R"(manifest:media-type="text/xml"/></manifest:manifest>)",
                   media_type)});
  return package(std::move(parts));
}

}  // namespace tessavant::formats::write
