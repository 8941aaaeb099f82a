// The flow source reader: any text parsed and read as a text document's source. A source that
// reads, put into a fresh document, is written back canonically: that text reads to the same
// paragraphs (ids aside, which a fresh document may give anew), keeps its original name, and
// passes the id check; and written through a second fresh document it comes out the same.
#include <string>
#include <vector>

#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "fuzz/flow_written.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace flow_xml_fuzz_local {

namespace xml = tessavant::engine::xml;
namespace flow_written = tessavant::engine::xml::flow_written;

std::vector<xml::Written> without_ids(std::vector<xml::Written> ws) {
  for (xml::Written& w : ws) w.id.reset();
  return ws;
}

// The source of a fresh document holding `written`.
std::string rewritten(const std::vector<xml::Written>& written,
                      std::optional<std::string_view> original) {
  QuomDoc doc = flow_written::fresh_document();
  require(flow_written::put(tessavant::engine::root_text(doc, "body"), written).ok(),
          "flow xml: what a source reads goes into a document");
  return xml::document(doc, original);
}

void run(BytesView input) {
  auto root = xml::parse(as_chars(input));
  if (!root.ok()) return;
  auto written = xml::document_of(*root);
  if (!written.ok()) return;
  xml::IdSet seen;
  if (!xml::validate_ids(*root, seen).ok()) return;
  const std::optional<std::string_view> original = root->attribute("original");
  const std::string once = rewritten(*written, original);
  auto again_root = xml::parse(once);
  require(again_root.ok(), "flow xml: the writer's source parses");
  xml::IdSet again_seen;
  require(xml::validate_ids(*again_root, again_seen).ok(), "flow xml: the writer's ids check");
  require(again_root->attribute("original") == original, "flow xml: the original name stays");
  auto again = xml::document_of(*again_root);
  require(again.ok(), "flow xml: the writer's source reads");
  require(without_ids(*again) == without_ids(*written), "flow xml: the paragraphs stay");
  require(rewritten(*again, original) == once, "flow xml: the writer's source is canonical");
}

std::vector<Bytes> seeds() {
  std::vector<std::string> texts = flow_written::sample_sources();
  for (std::string_view t : {
           "<document>\n<p id=\"a\">a\tb<span bold=\"true\">c</span><span bold=\"true\"/></p>\n"
           "<p/>\n</document>",
           "<document></document>",
           "<document><p><span bold=\"true\"></span>x<char code=\"1B\"/></p></document>",
           "<document><p style=\"h1\" indent=\"+3\">x</p></document>",
           "<document><p><span size=\"0\">x</span></p></document>",
           "<document><p>one\ntwo</p></document>",
           "<workbook/>",
       }) {
    texts.emplace_back(t);
  }
  std::vector<Bytes> out;
  for (const std::string& t : texts) out.emplace_back(t.begin(), t.end());
  return out;
}

}  // namespace flow_xml_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(flow_xml, flow_xml_fuzz_local::run, flow_xml_fuzz_local::seeds);

}  // namespace quom::fuzz
