// The reply to one text frame of a control client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessavant::host {

class Host;

// Decodes `frame_text` as a request (a text that is not JSON counts as null), carries it out with
// Host::handle, and gives the compact reply text with the State just after the request:
//   {"id":<id>,"result":<value>,"state":<State>}  or  {"error":"<chain>","id":<id>,"state":<State>}
// The id is the request object's "id" member, or null. None once the final save has begun: the
// request is dropped unanswered.
std::optional<std::string> control_reply(Host& host, std::string_view frame_text);

}  // namespace tessavant::host
