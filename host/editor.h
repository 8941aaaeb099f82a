// What an editor's frames do to its document; the editor loop (session.cc) hands each frame here.
//
//   editor_update(host, client, "v1", bytes);   // imported; relayed to the other editors
//   editor_text(host, "v1", R"({"sync":5})");   // "{\"synced\":5}" for the sender alone
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/client_id.h"

namespace tessavant::host {

class Host;

// Imports an editor's binary frame into the document under the documents lock. When the
// document's version changed, its revision rises by one, its changes are stamped and the same
// bytes go to every other editor of the document. An update that does not apply (the document is
// not open, the engine refuses the bytes) is reported on standard error and changes nothing.
void editor_update(Host& host, ClientId client, std::string_view document_id,
                   const std::string& bytes);

// Handles an editor's text frame: a "selection" is stored as the document's selection (dropped
// when the document is not open, ignored when it does not decode); otherwise a "sync" gives the
// answer to queue for the sender, none once the final save has begun. Anything else, and text that
// is not a JSON object, is ignored.
std::optional<std::string> editor_text(Host& host, std::string_view document_id,
                                       std::string_view text);

}  // namespace tessavant::host
