// Writing a parsed workbook source into a live workbook with the fewest operations: sheets are
// matched by id and keep their containers when renamed, moved or edited; only the cell fields and
// widths that differ are written, and what the source no longer holds is deleted.
//
//   auto root = xml::parse(edited);
//   QUOM_TRY(sheet::reconcile(doc, *root));   // joins the open transaction; the caller commits
//
// Reconciling the text that sheet::source just wrote records no operation (except where the
// writer put U+FFFD in place of a character no source can hold).
#pragma once

#include "base/result.h"
#include "engine/source.h"
#include "engine/xml.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine::sheet {

// Makes the root list "sheets" of `doc` hold the sheets of `root`, a workbook source's root
// element (REQUIRES: its ids passed xml::validate_ids). A parsed sheet with an id takes the first
// unclaimed live sheet of that id (its "id" entry, or its creation id), moved to the parsed
// sheet's position; a parsed sheet without an id, or with an id no live sheet has, is a new sheet
// (its id stored). Then its name, cells and widths are made equal to the parsed ones, and the
// live sheets no parsed sheet claimed are deleted. Elements of "sheets" that are not maps, which
// no reader sees, are deleted first; a claimed sheet without its "cells" or "widths" map gets
// one. A source that sheet::parse refuses writes nothing and returns its source::Error::Invalid;
// the first failing engine operation ends the call with source::Error::Quom, earlier writes
// staying in the open transaction. Never commits.
quom::Result<void, source::Error> reconcile(const quom::QuomDoc& doc, const xml::Element& root);

// Stores, in the open transaction, the creation id of every sheet without an "id" entry as its
// "id": no id changes, nor what the source shows, but a sheet that an undo or a redo creates
// again, as it was, then has the id it had. Returns whether it wrote anything.
quom::Result<bool, source::Error> pin_ids(const quom::QuomDoc& doc);

}  // namespace tessavant::engine::sheet
