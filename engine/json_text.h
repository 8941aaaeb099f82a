// Helpers for JSON read from outside: the plain sorted form of a parsed value, and how decoding
// messages name a value of the wrong type ("invalid type: {describe_json}, expected {what}").
//
//   describe_json(nlohmann::ordered_json(5));          // "integer `5`"
//   describe_json(nlohmann::ordered_json::array());    // "sequence"
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tessavant::engine {

// The value with every object's members sorted by key; of members given twice the last one wins.
// Recursive: the caller's reader bounds the nesting.
nlohmann::json sorted_json(const nlohmann::ordered_json& value);

// How a decoding message names a value that has the wrong type: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"text\"" (escaped; "string" alone when
// `quote_strings` is false), "sequence", "map".
std::string describe_json(const nlohmann::ordered_json& value, bool quote_strings = true);

}  // namespace tessavant::engine
