// Filling the body of a new text document with the paragraphs read from its source, as a load
// does: the operations the flow reconcile (flow_reconcile.h) makes on that body, worked out from
// the paragraphs alone and made in bulk. The characters are one insertion, found without the
// whole-text diff; the marks are worked out together by the text handle (TextHandler::mark_all)
// instead of one tree edit each. So the history, the state and the body's reading are exactly
// those of the reconcile, at a fraction of its time and memory.
//
//   Document d = Document::new_(Kind::Doc);
//   QUOM_TRY(xml::fill(root_text(d.doc(), "body"), QUOM_TRY(xml::document_of(root))));
#pragma once

#include <optional>
#include <span>

#include "base/result.h"
#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/source.h"

namespace quom {
class TextHandler;
}

namespace tessavant::engine::xml {

// Makes `text` (a body with the flow rules installed) hold exactly `written`, in the document's
// open transaction, as reconcile(text, written) would. A body that is not the single unmarked
// newline of a new document is reconciled instead. Errors are the reconcile's: ArgErr "links
// cannot contain XML control characters" for such a written link, the engine's errors; the
// operations made before a failure stay in the transaction (loads then drop the document).
quom::Result<void, source::Error> fill(const quom::TextHandler& text,
                                       std::span<const Written> written);

// The most marks a fill of a new body with `written` makes: each mark of a run and of a newline
// that is not the default, four for a block that is not the default, one for an id.
uint64_t marks_made(std::span<const Written> written);

// As fill, and what flow::read gives for the body afterwards, worked out from `written` without
// reading the body: none when the body was reconciled, or when a written colour would not read
// back as it is.
quom::Result<std::optional<flow::Body>, source::Error> fill_and_read(
    const quom::TextHandler& text, std::span<const Written> written);

}  // namespace tessavant::engine::xml
