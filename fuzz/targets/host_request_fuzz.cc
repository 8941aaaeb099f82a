// A control client's text frame as the office host reads it: the JSON text, kept with its members
// in order and repeated ones, then the request it names. Either may refuse with a message; the
// JSON that reads writes back to a text that reads to the same tree.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "host/json_reader.h"
#include "host/request.h"

namespace quom::fuzz {
namespace {
namespace host_request_fuzz_local {

using Tree = nlohmann::ordered_json;

// JSON text cannot write infinities, which a number too large for a double reads as.
bool all_finite(const Tree& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Tree& item : value) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

void run(BytesView input) {
  auto value = tessavant::host::read_json(as_chars(input));
  if (!value.ok()) return;
  if (all_finite(*value)) {
    auto again = tessavant::host::read_json(value->dump());
    require(again.ok() && *again == *value, "a request's JSON reads back from its text");
  }
  (void)tessavant::host::sorted_json(*value);
  auto request = tessavant::host::Request::deserialize(*value);
  if (!request.ok()) (void)request.error().chain();
}

std::vector<Bytes> seeds() {
  const std::vector<Tree> requests = {
      {{"id", 1}, {"type", "open"}, {"path", "/tmp/a.docx"}},
      {{"id", 2}, {"type", "open"}, {"path", "/tmp/n.xml"}, {"create", "xml"}, {"source", nullptr}},
      {{"type", "save"}, {"documentId", "v1"}, {"id", 3}},
      {{"id", "x"}, {"type", "inspect"}, {"documentId", "v1"}, {"offset", 10}, {"limit", 200}},
      {{"id", 4},
       {"type", "write"},
       {"documentId", "v1"},
       {"edits", Tree::array({{{"find", "old"}, {"replace", "new"}},
                              {{"elementId", "p2"}, {"find", "a"}, {"replace", ""}}})}},
      {{"id", 5}, {"type", "history"}, {"documentId", "v1"}, {"redo", true}},
      {{"id", 6}, {"type", "view"}, {"documentId", "v1"}, {"page", 2}},
      {{"id", 7},
       {"type", "export"},
       {"documentId", "v1"},
       {"path", "/tmp/a.pdf"},
       {"pdf", "JVBE"}},
      {{"id", 8},
       {"type", "calculated"},
       {"documentId", "v2"},
       {"revision", 3},
       {"values",
        {{"s1",
          {{"A1", {{"value", 1.5}, {"error", nullptr}}},
           {"B2", {{"value", Tree::array({1, "x", false})}, {"error", "#DIV/0!"}}}}}}}},
      {{"id", 9}, {"type", "copy"}, {"documentId", "v1"}, {"path", "/tmp/b.docx"}},
      {{"id", 10}, {"type", "state"}},
      {{"id", 11}, {"type", "formulaInput"}, {"documentId", "v2"}},
  };
  std::vector<Bytes> out;
  for (const Tree& r : requests) {
    const std::string text = r.dump();
    out.emplace_back(text.begin(), text.end());
  }
  // Repeated members are kept in order, so they reach the decoder.
  const std::string twice = R"({"type":"save","documentId":"a","documentId":"b"})";
  out.emplace_back(twice.begin(), twice.end());
  return out;
}

TESSAVANT_FUZZ_TARGET(host_request, run, seeds);

}  // namespace host_request_fuzz_local
}  // namespace

}  // namespace quom::fuzz
