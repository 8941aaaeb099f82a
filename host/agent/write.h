// The agent's find-and-replace edits applied to a document's source, as one step of a write.
//
//   auto plan = agent::plan(document, {Edit{std::nullopt, "Helo", "Hello"}});
//   QUOM_TRY(agent::apply(trial_fork, *plan));   // then, once the trial held:
//   QUOM_TRY(agent::pin_ids(document, *plan));   // committed, outside the undo steps
//   QUOM_TRY(agent::apply(document, *plan, made));  // not committed; once committed:
//   QUOM_TRY(agent::pin_ids(document, made));        // committed, outside the undo steps
#pragma once

#include <span>

#include "base/result.h"
#include "engine/office.h"
#include "host/error.h"
#include "host/request.h"

namespace tessavant::host::agent {

// Applies the edits in their order to the document's native source (each edit's element id
// limits its search) and reads the result strictly, touching no document. Fails with the source
// error's message, such as "edit 1: the text to find occurs 2 times; include more around it so it
// occurs once".
// With `kept`, what the last write kept is used while it is still true of the document
// (office::source::plan).
quom::Result<office::source::Plan, HostError> plan(const office::Document& document,
                                                   std::span<const Edit> edits,
                                                   office::source::Kept* kept = nullptr);

// Stores in the document the ids a write needs stored and does not store itself (those of what it
// deletes, with `plan`, before the plan is applied; of the slides, elements and sheets it made,
// after its commit) and commits that, a change the caller keeps out of its undo steps, so that
// undoing and redoing the write give the ids back (office::source::pin_ids). Fails with the
// engine's message.
quom::Result<void, HostError> pin_ids(const office::Document& document, office::source::Plan& plan);
// After apply(document, plan, made) was committed; `made` then holds what the next write may start
// from (office::source::pin_ids).
quom::Result<void, HostError> pin_ids(const office::Document& document, office::source::Kept& made);

// Reconciles the planned source into the document's open transaction (the planned document or a
// fork of it); the caller commits. Fails with the reconcile's message.
quom::Result<void, HostError> apply(const office::Document& document,
                                    const office::source::Plan& plan);
// As apply, also filling `made` with what the write leaves (office::source::apply).
quom::Result<void, HostError> apply(const office::Document& document, office::source::Plan& plan,
                                    office::source::Kept& made);

}  // namespace tessavant::host::agent
