// A sequential trace replayed into a document through its root text "text", as the office host
// edits: each patch a delete then an insert in Unicode positions, and a commit with immediate
// renewal after each trace txn. `moved`, when given, maps each inserted text first.
//
//   QuomDoc doc;
//   replay_with_commits(doc, trace);
#pragma once

#include <string>

#include "bench/common/edit_trace.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom::bench {

// Stops the process on a refused trace edit.
void check_edit(const Result<void, QuomError>& r);

void replay_with_commits(const QuomDoc& doc, const EditTrace& trace,
                         std::string (*moved)(const std::string&) = nullptr);

}  // namespace quom::bench
