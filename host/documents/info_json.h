// The JSON forms of Info and State. Objects have their keys in ascending byte order:
//   Info:
//   {"dirty":false,"error":null,"format":"vsheet","id":"v1","kind":"ods","path":"/a.vsheet","revision":0}
//   State: {"documents":[...],"error":null}
//   Exported: {"bytes":1024,"format":"pdf","path":"/notes.pdf","revision":3}
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "host/documents/info.h"

namespace tessavant::host {

nlohmann::json to_json(const Info& info);
nlohmann::json to_json(const State& state);
nlohmann::json to_json(const Exported& exported);

// The compact text of a state push: {"state":<State>,"type":"state"}.
std::string state_push_text(const State& state);

}  // namespace tessavant::host
