// Reading JSON texts from clients, for decoders that must see members in their order and members
// given twice (both kept, in order, in the object's member list).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

// The deepest nesting of arrays and objects accepted.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses `text` as one JSON value with nothing but white space after it. Fails with a message that
// names the problem and its line and column, never quoting the text itself, or with
// "recursion limit exceeded" beyond kMaxJsonDepth.
quom::Result<nlohmann::ordered_json, HostError> read_json(std::string_view text);

// The value with every object's members sorted by key; of members given twice the last one wins.
nlohmann::json sorted_json(const nlohmann::ordered_json& value);

// How a decoding message names a value that has the wrong type: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"text\"" (escaped; "string" alone when
// `quote_strings` is false), "sequence", "map".
std::string describe_json(const nlohmann::ordered_json& value, bool quote_strings = true);

}  // namespace tessavant::host
