// The strict XML reader of the native sources: parse, then check the ids. Every accepted tree's
// element ranges slice the input and read alone to the same tree, and the writer's escaping of
// the tree reads back as the tree.
#include <string>
#include <vector>

#include "engine/xml.h"
#include "fuzz/flow_written.h"
#include "fuzz/round_trip.h"
#include "fuzz/sheet_written.h"
#include "fuzz/xml_trees.h"

namespace quom::fuzz {
namespace {
namespace xml_parse_fuzz_local {

namespace xml = tessavant::engine::xml;

void run(BytesView input) {
  const std::string_view text = as_chars(input);
  auto root = xml::parse(text);
  if (!root.ok()) return;
  xml::IdSet seen;
  (void)xml::validate_ids(*root, seen);
  auto problem = xml::xml_trees::range_problem(text, *root);
  require(!problem, problem ? *problem : "");
  std::string written;
  xml::xml_trees::write_tree(written, *root);
  auto again = xml::parse(written);
  require(again.ok() && xml::xml_trees::same_tree(*root, *again, false), "xml write and read back");
}

// A text part of an office file, trimmed, as an office suite writes it.
constexpr std::string_view kOfficeContent =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"><office:scripts/><office:font-face-decls><style:font-face style:name="DejaVu Sans" svg:font-family="&apos;DejaVu Sans&apos;" style:font-family-generic="swiss" style:font-pitch="variable"/></office:font-face-decls><office:automatic-styles/><office:body><office:text><text:sequence-decls><text:sequence-decl text:display-outline-level="0" text:name="Illustration"/></text:sequence-decls><text:p text:style-name="Preformatted_20_Text">Hello</text:p><text:p text:style-name="Preformatted_20_Text"/><text:p text:style-name="Preformatted_20_Text">world &amp; &lt;x&gt;</text:p></office:text></office:body></office:document-content>)";

std::vector<Bytes> seeds() {
  const std::string_view kTexts[] = {
      kOfficeContent,
      "<doc>\n  <p\n     id=\"x\">one<!-- gone -->two</p>\n  <br/>\n</doc >\n<!-- after -->\n",
      "\xEF\xBB\xBF<d a='1' b=\"x&#10;y\n&#9;\"><![CDATA[<b>]]>a&#13;b&lt;&#x42;</d>",
      "<e><e><e><e><e><e><e><e><e><e><e><e><e><e><e><e><x/></e></e></e></e></e></e></e></e></e>"
      "</e></e></e></e></e></e></e>",
      "<!DOCTYPE d [<!ENTITY e \"x\">]><d>&e;</d>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=1/>",
      "<a></b>",
      "<d><!-- x",
      "<p>fish & chips</p>",
      "<p>&#x1b;&#0;&#xD800;&nbsp;</p>",
      "<d id=\"a\"><span id=\"1a\"/><q id=\"a\"/></d>",
      "<a/>\n<b/>",
      "<?xml version=\"1.0\"?><r><?pi data?>\r\nt\r</r>",
  };
  std::vector<Bytes> out;
  for (std::string_view t : kTexts) out.emplace_back(t.begin(), t.end());
  // Text-document sources as their writer makes them.
  for (const std::string& t : xml::flow_written::sample_sources()) {
    out.emplace_back(t.begin(), t.end());
  }
  // Workbook sources as their writer makes them.
  for (const std::string& t : tessavant::engine::sheet::sheet_written::sample_sources()) {
    out.emplace_back(t.begin(), t.end());
  }
  return out;
}

}  // namespace xml_parse_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(xml_parse, xml_parse_fuzz_local::run, xml_parse_fuzz_local::seeds);

}  // namespace quom::fuzz
