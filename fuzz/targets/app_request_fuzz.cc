// A request line as the computer-use app reads it: the bytes made UTF-8 (ill-formed sequences
// replaced), then the request, a capture's own fields and, for a line that is no request, its id
// alone. A line that reads as a request has the id its envelope reads.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "main/request.h"
#include "main/unicode.h"

namespace quom::fuzz {
namespace {
namespace app_request_fuzz_local {

namespace cu = tessavant::computer_use;

void run(BytesView input) {
  const std::string line = cu::lossy_utf8(as_chars(input));
  auto request = cu::decode_request(line);
  auto envelope = cu::decode_envelope(line);
  if (request.ok()) {
    require(envelope.ok() && *envelope == request->id, "a request's envelope reads its id");
  }
  (void)cu::decode_shot(line);
}

std::vector<Bytes> seeds() {
  using nlohmann::json;
  const json move = {{"type", "move"}, {"x", 10.5}, {"y", 20}};
  const std::vector<json> lines = {
      {{"id", 1}, {"type", "access"}},
      {{"id", 2},
       {"type", "capture"},
       {"display", 0},
       {"region", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480.5}}},
       {"width", 320},
       {"height", 240},
       {"exclude", {3, 4}}},
      {{"id", 3}, {"type", "apps"}},
      {{"id", 4}, {"type", "tree"}, {"app", 123}, {"menus", true}, {"limit", 50}},
      {{"id", 5}, {"type", "tree"}, {"app", "Finder"}},
      {{"id", 6},
       {"type", "act"},
       {"ref", "e12"},
       {"action", "press"},
       {"role", "button"},
       {"name", "OK"},
       {"value", "v"},
       {"selection", {{"text", "b"}, {"prefix", "a"}, {"suffix", "c"}, {"caret", nullptr}}}},
      {{"id", 7},
       {"type", "input"},
       {"steps",
        json::array({move,
                     {{"type", "button"}, {"button", "left"}, {"down", true}, {"clicks", 2}},
                     {{"type", "key"}, {"key", "cmd"}, {"down", false}},
                     {{"type", "text"}, {"text", "h\u00e9llo"}},
                     {{"type", "scroll"}, {"lines", -3}, {"columns", 1}}})}},
      {{"id", 8}, {"type", "paste"}, {"text", "pasted"}},
      {{"id", 9}, {"type", "open"}, {"target", "https://example.com/"}},
      {{"id", 10}, {"type", "text"}, {"png", "iVBORw0KGgo="}},
  };
  std::vector<Bytes> out;
  for (const json& l : lines) {
    const std::string text = l.dump();
    out.emplace_back(text.begin(), text.end());
  }
  // Integers beyond 64 bits, and a line that is no request but names its id.
  for (std::string text : {R"({"id":18446744073709551616,"type":"x"})", R"({"id":5,"type":7})"}) {
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(app_request, run, seeds);

}  // namespace app_request_fuzz_local
}  // namespace

}  // namespace quom::fuzz
