// A text document's body as an editor's blob can leave it: any text with any attribute values,
// read back as flow paragraphs. The input is the compact form of a list of runs
// {"insert": text, "attributes": {key: value}}, applied to the body of a document with the flow
// rules; the paragraphs must then hold together (spans cover each text in order, no neighbours
// with equal marks, positions and lengths in code points, unique ids, the texts joined by newlines
// give the body). Selector 1 reads the bytes as a colour text instead, which must print back to a
// text that parses to the same colour.
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/flow.h"
#include "engine/geometry.h"
#include "engine/roots.h"
#include "fuzz/round_trip.h"
#include "quom-common/value.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace flow_body_fuzz_local {

namespace flow = tessavant::engine::flow;

uint64_t code_points(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void check_paragraphs(const TextHandler& body) {
  const std::vector<flow::Paragraph> ps = flow::paragraphs(body);
  require(!ps.empty(), "flow: at least one paragraph");
  std::unordered_set<std::string> ids;
  std::string joined;
  uint64_t start = 0;
  for (const flow::Paragraph& p : ps) {
    require(ids.insert(p.id).second, "flow: unique ids");
    require(p.start == start && p.len == code_points(p.text), "flow: positions");
    size_t end = 0;
    for (size_t i = 0; i < p.spans.size(); ++i) {
      const flow::Span& s = p.spans[i];
      require(s.range.start == end && s.range.end > s.range.start, "flow: spans in order");
      require(i == 0 || !(p.spans[i - 1].marks == s.marks), "flow: neighbours differ");
      end = s.range.end;
    }
    require(end == p.text.size(), "flow: spans cover the text");
    joined += p.text;
    joined += '\n';
    start += p.len + 1;
  }
  std::string text = body.to_string();
  if (text.empty() || text.back() != '\n') text += '\n';
  require(joined == text, "flow: the texts make the body");
}

void run_body(BytesView input) {
  auto decoded = from_compact_bytes<QuomValue>(input);
  if (!decoded.ok()) return;
  const auto* runs = decoded->get_if<QuomListValue>();
  if (runs == nullptr) return;
  std::vector<TextDelta> delta;
  for (const QuomValue& run : runs->get()) {
    const auto* m = run.get_if<QuomMapValue>();
    if (m == nullptr) return;
    TextDelta::Insert insert;
    if (auto it = m->get().find("insert"); it != m->get().end()) {
      const auto* s = it->second.get_if<QuomStringValue>();
      if (s == nullptr) return;
      insert.insert = s->get();
    }
    if (auto it = m->get().find("attributes"); it != m->get().end()) {
      const auto* a = it->second.get_if<QuomMapValue>();
      if (a == nullptr) return;
      insert.attributes = a->get();
    }
    delta.emplace_back(std::move(insert));
  }
  // A fixed peer, so that an input always gives the same ids.
  set_peer_id_source_for_test([] { return PeerID{0x1a2b}; });
  QuomDoc doc;
  set_peer_id_source_for_test(nullptr);
  doc.config_text_style(flow::text_styles());
  doc.start_auto_commit();
  const TextHandler body = tessavant::engine::root_text(doc, "body");
  // A refused run (text that is not UTF-8, a key outside the vocabulary) leaves the runs before it.
  (void)body.apply_delta(delta);
  check_paragraphs(body);
}

void run_color(BytesView input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  auto colour = tessavant::engine::geometry::Color::parse(text);
  if (!colour) return;
  require(tessavant::engine::geometry::Color::parse(colour->to_string()) == colour,
          "colour text round trip");
}

void run(BytesView input) {
  auto [reader, rest] = pick(input, 2);
  if (reader == 0) {
    run_body(rest);
  } else {
    run_color(rest);
  }
}

Bytes body_seed(std::vector<std::pair<std::string, QuomMap>> runs) {
  QuomList list;
  for (auto& [text, attributes] : runs) {
    QuomMap run{{"insert", QuomValue(text)}};
    if (!attributes.empty()) run.emplace("attributes", QuomValue(std::move(attributes)));
    list.emplace_back(std::move(run));
  }
  return with_selector(0, to_compact_bytes(QuomValue(std::move(list))));
}

Bytes text_seed(std::string_view text) {
  return with_selector(1, BytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<Bytes> seeds() {
  return {
      body_seed({}),
      body_seed({{"\n", {}}}),
      body_seed({{"Title", {}},
                 {"\n", {{"style", "title"}, {"pid", "intro"}}},
                 {"bold ", {{"bold", true}, {"size", 12.9}}},
                 {"link", {{"link", "https://a.example/"}, {"color", "#ff000080"}}},
                 {"\n", {{"pid", "intro"}, {"indent", int64_t{12}}, {"list", "bullet"}}},
                 {"h\xC3\xA9", {{"family", "mono"}, {"size", int64_t{70000}}}}}),
      text_seed("#FF0000"),
      text_seed("#+f0000"),
      text_seed("#ff000080"),
  };
}

TESSAVANT_FUZZ_TARGET(flow_body, run, seeds);

}  // namespace flow_body_fuzz_local
}  // namespace
}  // namespace quom::fuzz
