// A sequential trace replayed into a document through its root text "text", as the office host
// edits: each patch a delete then an insert in Unicode positions, and a commit with immediate
// renewal after each trace txn. `moved`, when given, maps each inserted text first: with
// moved_past_ascii, a replica that types the same trace concurrently in other characters.
//
//   QuomDoc doc;
//   replay_with_commits(doc, trace);
//   replay_with_commits(other, trace, moved_past_ascii);
#pragma once

#include <string>
#include <string_view>

#include "bench/common/edit_trace.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom::bench {

// Stops the process on a refused trace edit.
void check_edit(const Result<void, QuomError>& r);

// The code points of UTF-8 text.
std::u32string code_points(std::string_view s);

// Every character of UTF-8 text moved to U+0080 past its code point, at the same positions.
std::string moved_past_ascii(const std::string& s);

void replay_with_commits(const QuomDoc& doc, const EditTrace& trace,
                         std::string (*moved)(const std::string&) = nullptr);

}  // namespace quom::bench
