// The selection an editor reports, as the host reads it from an editor's message and shows it to
// the agent.
//
//   {"from":3,"to":9}                     ->  Selection{.from = 3, .to = 9}
//   [null,null,0,null,null,["cid:…"],"x"]  ->  the same seven members in their order
//   agent::to_json(selection)             ->  all seven keys, absent values as null
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/office.h"
#include "host/request.h"

namespace tessavant::host::agent {

// Decodes a "selection" value: an object whose members may each be missing (other members are
// ignored, a member named twice refuses it) or an array of all seven values in member order.
// None when the value has any other form or a member has the wrong type.
std::optional<Selection> decode_selection(const nlohmann::ordered_json& value);

// The seven keys, absent values as null, "elements" always an array.
nlohmann::json to_json(const Selection& selection);

// For each of `selected` in order, the id of the first element of `slide` whose container id, in
// its text form, is exactly that text; a text that names no element adds nothing.
std::vector<std::string> selected_elements(const std::vector<std::string>& selected,
                                           const office::deck::Slide& slide);

}  // namespace tessavant::host::agent
