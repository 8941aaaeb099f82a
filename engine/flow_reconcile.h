// The flow reconcile: a text document's live body made equal to the paragraphs read from its
// source without rebuilding it, so that editors working on the body at the same time see only
// what the source changed.
//
//   auto written = xml::document_of(*xml::parse(edited_source));
//   QUOM_TRY(xml::reconcile(body, *written));   // then the caller commits
//
// First the characters: one whole-text diff over code points, applied from the last edit to the
// first, so every character outside a changed range keeps its identity (its marks, and for a
// newline its paragraph's id). Then, paragraph by paragraph, the character marks (edit::style_as),
// the block (edit::set_block, only where it differs), the newline marks and the written id as
// "pid" (only where it differs from the live id). Reconciling the source just written makes no
// operation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/flow_xml.h"
#include "engine/source.h"

namespace quom {
class TextHandler;
}

namespace tessavant::engine::xml {

// Makes `text` (a body with the flow rules installed) hold exactly `written`: each paragraph's
// runs followed by one line feed. All operations go into the document's open transaction; the
// caller commits. The first engine error is returned as source::Error::Quom and ends the call,
// the operations made before it staying in the transaction (so callers that must not leave half a
// change run it on a fork first). A written link holding an XML control character fails so, with
// ArgErr "links cannot contain XML control characters". Cost: one paragraph read and one diff of
// the whole text (its equal ends trimmed first, its work bounded: past the bound what still
// differs is replaced whole), a read again of the paragraphs the character edits touched, and a
// read of the runs only of paragraphs whose marks differ.
// With NewIds::kStored, a paragraph written without an id whose line end the call inserts gets
// its derived id stored as "pid" too.
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            source::NewIds new_ids = source::NewIds::kDerived);
// As reconcile, given `before`, the read of `text` as it stands (flow::read), which the caller
// may already hold: the body is then not read whole again, only the paragraphs the characters'
// edits touched are.
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            const flow::Body& before,
                                            source::NewIds new_ids = source::NewIds::kDerived);

// One edit of the characters: old positions [at, at + old_len) replaced by `text`.
struct CharacterEdit {
  uint64_t at = 0;
  uint64_t old_len = 0;
  std::string text;
  friend bool operator==(const CharacterEdit&, const CharacterEdit&) = default;
};

// The reconcile's character edits for the body `before` reads and `written`, in text order: the
// whole-text diff, which depends on the text only, so that one batch made in several documents
// holding the same text is worked out once.
quom::Result<std::vector<CharacterEdit>, source::Error> character_edits(
    const flow::Body& before, std::span<const Written> written);

// As reconcile given `before`, with `edits` = character_edits(before, written).
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            const flow::Body& before,
                                            std::span<const CharacterEdit> edits,
                                            source::NewIds new_ids = source::NewIds::kDerived);

// Stores as "pid", in the open transaction, the derived id of every paragraph of `before` (the
// read of `text` as it stands) whose id reconciling `written` with `edits` =
// character_edits(before, written) takes away, unless its line end carries that id already:
// those whose line end the edits delete, and those whose line end stays but whose written
// paragraph names another id. No paragraph's id changes, nor what the source shows; but the undo
// of the reconcile, which brings the line end back as it was before (inserting it anew when it
// was deleted), then brings the paragraph's id back. Returns the indexes in `before` of the
// paragraphs so marked, in order.
quom::Result<std::vector<size_t>, source::Error> pin_ids_for_undo(
    const quom::TextHandler& text, const flow::Body& before, std::span<const Written> written,
    std::span<const CharacterEdit> edits);

}  // namespace tessavant::engine::xml
