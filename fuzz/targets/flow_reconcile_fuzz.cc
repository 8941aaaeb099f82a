// The flow reconcile: any text that reads as a flow source, reconciled into a document that
// already holds a source of its own (the first byte picks which), must succeed; the body then
// reads back as the source's paragraphs (ids aside, which the live body may keep or give anew),
// and reconciling the body's own source again makes no operation.
#include <string>
#include <vector>

#include "engine/flow_reconcile.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "fuzz/flow_written.h"
#include "fuzz/round_trip.h"
#include "quom-internal/quom/commit_options.h"

namespace quom::fuzz {
namespace {
namespace flow_reconcile_fuzz_local {

namespace xml = tessavant::engine::xml;
namespace flow_written = tessavant::engine::xml::flow_written;

std::vector<xml::Written> without_ids(std::vector<xml::Written> ws) {
  for (xml::Written& w : ws) w.id.reset();
  return ws;
}

std::optional<std::vector<xml::Written>> read_source(std::string_view text) {
  auto root = xml::parse(text);
  if (!root.ok()) return std::nullopt;
  xml::IdSet seen;
  if (!xml::validate_ids(*root, seen).ok()) return std::nullopt;
  auto written = xml::document_of(*root);
  if (!written.ok()) return std::nullopt;
  return *written;
}

void commit(const QuomDoc& doc) {
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

void run(BytesView input) {
  static const std::vector<std::string> bases = flow_written::sample_sources();
  const auto [which, body] = pick(input, bases.size() + 1);
  const std::optional<std::vector<xml::Written>> written = read_source(as_chars(body));
  if (!written) return;

  QuomDoc doc = flow_written::fresh_document();
  const TextHandler text = tessavant::engine::root_text(doc, "body");
  if (which < bases.size()) {
    const auto base = read_source(bases[which]);
    require(base && xml::reconcile(text, *base).ok(), "flow reconcile: a sample reconciles");
    commit(doc);
  }
  require(xml::reconcile(text, *written).ok(), "flow reconcile: what a source reads reconciles");
  commit(doc);
  const std::string once = xml::document(doc, std::nullopt);
  const auto back = read_source(once);
  require(back.has_value(), "flow reconcile: the body's source reads");
  require(without_ids(*back) == without_ids(*written), "flow reconcile: the body is the source");

  const VersionVector before = doc.oplog_vv();
  require(xml::reconcile(text, *back).ok(), "flow reconcile: the body's own source reconciles");
  commit(doc);
  require(doc.oplog_vv() == before, "flow reconcile: the body's own source makes no operation");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  const std::vector<std::string> texts = flow_written::sample_sources();
  for (uint8_t base = 0; base <= texts.size(); ++base) {
    for (const std::string& t : texts) out.push_back(with_selector(base, as_bytes(t)));
    out.push_back(with_selector(
        base, as_bytes("<document>\n<p id=\"a\">a\tb<span bold=\"true\">c</span></p>\n<p/>\n"
                       "<p id=\"intro\" style=\"h2\">x<char code=\"1b\"/><span size=\"9\"/></p>\n"
                       "</document>")));
    out.push_back(with_selector(base, as_bytes("<document></document>")));
  }
  return out;
}

}  // namespace flow_reconcile_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(flow_reconcile, flow_reconcile_fuzz_local::run,
                      flow_reconcile_fuzz_local::seeds);

}  // namespace quom::fuzz
