// The computed values of a workbook as the office host receives them from the formula program:
// the JSON text as the host reads it (members in order, repeats kept), then the values. A refusal
// is a message; values read write back to a text that reads to the same values, and every value
// shows through each number format.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/sheet_display.h"
#include "engine/sheet_input.h"
#include "fuzz/round_trip.h"
#include "host/json_reader.h"

namespace quom::fuzz {
namespace {
namespace computed_values_fuzz_local {

namespace sheet = tessavant::engine::sheet;

void run(BytesView input) {
  auto json = tessavant::host::read_json(as_chars(input));
  if (!json.ok()) return;
  auto values = sheet::values_from_json(*json);
  if (!values.ok()) {
    require(!values.error().message.empty(), "a refusal says why");
    return;
  }
  auto again = tessavant::host::read_json(sheet::values_to_json(*values).dump());
  require(again.ok(), "written values are JSON");
  auto reread = sheet::values_from_json(*again);
  require(reread.ok() && *reread == *values, "written values read back the same");

  sheet::Cell cell;
  cell.source = "=A1";
  size_t shown = 0;
  for (const auto& [id, cells] : *values) {
    for (const auto& [address, value] : cells) {
      if (++shown > 64) return;
      for (const char* format : {"", "0%", "0.00%", "$0.00", "0.00"}) {
        cell.style.number_format = format;
        (void)sheet::display(cell, &value);
      }
    }
  }
}

std::vector<Bytes> seeds() {
  const std::vector<std::string> texts = {
      R"({"s1":{"A1":{"value":3}}})",
      R"({"s1":{"A1":{"value":null,"error":"#REF!"},"B2":{"value":1.5,"error":null}}})",
      R"({"s1":{"A1":[1,"#X"],"A2":["text"],"A3":[null,null]}})",
      R"({"s1":{"A1":{"value":{"b":[1,2],"a":true},"size":2}},"s2":{}})",
      R"({"s1":{"A1":{"error":"#N/A"}}})",
      R"({"s1":{"A1":{"value":1},"A1":{"value":-0.125}}})",
      R"({"s1":{"A1":{"value":1,"value":2}}})",
      R"({"e1-0":{"B8":{"value":2515.5},"D8":{"value":1.0079705824885709},"A1":{"value":"Item"}}})",
      R"({"s1":[]})",
      R"([1,"#X",3])",
  };
  std::vector<Bytes> out;
  for (const std::string& text : texts) out.emplace_back(text.begin(), text.end());
  return out;
}

TESSAVANT_FUZZ_TARGET(computed_values, run, seeds);

}  // namespace computed_values_fuzz_local
}  // namespace

}  // namespace quom::fuzz
