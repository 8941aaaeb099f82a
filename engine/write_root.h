// A parsed XML source written into a live document of either XML kind: a text document's body
// through the flow reconcile, a workbook's sheets through the workbook reconcile.
//
//   auto root = xml::parse(source);
//   QUOM_TRY(xml::write_root(document, *root));   // joins the open transaction; the caller commits
#pragma once

#include "base/result.h"
#include "engine/source.h"

namespace tessavant::engine {
class Document;
}

namespace tessavant::engine::xml {

struct Element;

// Writes `root` (accepted by the strict reader, its ids checked) into `document`'s containers as
// operations of its open transaction; never commits. The root's name is not looked at here: a
// workbook source given to a text document is refused by the flow reader, a text document's by
// the workbook reader ("expected <workbook>"). Engine failures come back as source::Error::Quom,
// reader refusals as source::Error::Invalid; writes made before a failure stay in the transaction.
quom::Result<void, source::Error> write_root(const Document& document, const Element& root);

}  // namespace tessavant::engine::xml
