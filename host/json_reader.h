// Reading JSON texts from clients, for decoders that must see members in their order and members
// given twice (both kept, in order, in the object's member list).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/json_text.h"
#include "host/error.h"

namespace tessavant::host {

// The deepest nesting of arrays and objects accepted.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses `text` as one JSON value with nothing but white space after it. Fails with a message that
// names the problem and its line and column, never quoting the text itself, or with
// "recursion limit exceeded" beyond kMaxJsonDepth.
quom::Result<nlohmann::ordered_json, HostError> read_json(std::string_view text);

// sorted_json and describe_json are the engine's (engine/json_text.h).
using engine::describe_json;
using engine::sorted_json;

}  // namespace tessavant::host
