// The requests on a document's content: inspect shows a window of its source with the editor's
// selection, write applies the agent's edits as one change, history undoes or redoes one.
// Each runs with the documents lock held, on a document already found.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/documents/documents.h"
#include "host/error.h"
#include "host/request.h"

namespace tessavant::host {

quom::Result<nlohmann::json, HostError> inspect(const Open& open, const Window& window);

// {"revision": n} after the edits applied to a fork first, then to the document, committed as
// one change and sent to the editors; "no edits were made: ..." when the fork refused them.
quom::Result<nlohmann::json, HostError> write(Open& open, const Request::Write& request);

// {"revision": n} after one undo (or redo) step, sent to the editors.
quom::Result<nlohmann::json, HostError> history(Open& open, bool redo);

}  // namespace tessavant::host
