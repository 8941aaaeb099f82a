// The agent's find-and-replace edits applied to a document's source, as one step of a write.
//
//   QUOM_TRY(agent::write(document, {Edit{std::nullopt, "Helo", "Hello"}}));   // not committed
#pragma once

#include <span>

#include "base/result.h"
#include "engine/office.h"
#include "host/error.h"
#include "host/request.h"

namespace tessavant::host::agent {

// Applies the edits in their order to the document's native source (each edit's element id
// limits its search) and reconciles the result into the document's open transaction; the
// caller commits. Fails with the source error's message, such as "edit 1: the text to find
// occurs 2 times; include more around it so it occurs once".
quom::Result<void, HostError> write(const office::Document& document, std::span<const Edit> edits);

}  // namespace tessavant::host::agent
