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
#include <optional>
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

// Whether a reconcile makes an agent's write, a change that undo must take back with its ids
// (kYes), or loads a source (kNo). A written id that is another paragraph's "pid" (or derived id)
// takes that paragraph's "pid" away from it while the change stands: for an undoable change, that
// paragraph's line end gets its paragraph's id as "pid" in the same change, so that undoing the
// change does not bring the displaced "pid" back to life with an id the source before it did not
// show.
enum class Undoable { kNo, kYes };

// Makes `text` (a body with the flow rules installed) hold exactly `written`: each paragraph's
// runs followed by one line feed. All operations go into the document's open transaction; the
// caller commits. The first engine error is returned as source::Error::Quom and ends the call,
// the operations made before it staying in the transaction (so callers that must not leave half a
// change run it on a fork first). A written link holding an XML control character fails so, with
// ArgErr "links cannot contain XML control characters". Cost: one paragraph read and one diff of
// the whole text (its equal ends trimmed first, its work bounded: past the bound what still
// differs is replaced whole), a read again of the paragraphs the character edits touched, and a
// read of the runs only of paragraphs whose marks differ.
// With Undoable::kYes, a line end whose "pid" a marked one shadows gets its paragraph's id
// instead, in the same change (see Undoable), and so does each line end the character edits
// inserted that no written id marks, so that a redo brings it back with the id it had.
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            Undoable undoable = Undoable::kNo);
// As reconcile, given `before`, the read of `text` as it stands (flow::read), which the caller
// may already hold: the body is then not read whole again, only the paragraphs the characters'
// edits touched are.
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            const flow::Body& before,
                                            Undoable undoable = Undoable::kNo);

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

// The same edits for the written paragraphs `written` stands for, read against `before`: only
// the text of the paragraphs it read is diffed (and of the next ones, where what is equal at the
// start of the change runs past it).
quom::Result<std::vector<CharacterEdit>, source::Error> character_edits(const flow::Body& before,
                                                                        const WrittenPart& written);

// As reconcile given `before`, with the paragraphs `written` stands for (read against `before`)
// and `edits` = character_edits(before, written): the paragraphs that neither `written` read nor
// the edits touched are not looked at.
quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            const WrittenPart& written, const flow::Body& before,
                                            std::span<const CharacterEdit> edits,
                                            Undoable undoable = Undoable::kNo);

// The read of a body as a reconcile leaves it (what flow::read would give then), and, where
// known, what changed: paragraphs [first, old_end) of the read before became paragraphs [first,
// new_end) of `body`, the others the same but for their starts.
struct Reread {
  flow::Body body;
  std::optional<ReadLines> changed;
};

// As reconcile given `before` and `edits`, returning the read of `text` as the reconcile leaves
// it, read again only for the paragraphs it changed. Where the result tells what changed, the
// paragraphs of `before` were moved into it (`before` is then left empty); otherwise `before` is
// left as it was.
quom::Result<Reread, source::Error> reconcile_read(const quom::TextHandler& text,
                                                   const WrittenPart& written, flow::Body& before,
                                                   std::span<const CharacterEdit> edits,
                                                   Undoable undoable = Undoable::kNo);

// Stores, in the open transaction, the id of every paragraph of `body` (the read of `text` as it
// stands) that does not carry it as "pid" yet (its derived id) and whose line end the write of
// `written` (read against `body`) with `edits` (its character edits, as character_edits gives
// them) deletes, or keeps but marks with another written id, as that "pid": no id changes, nor
// what the source shows, but the line end that undoing the edits inserts again, as it was, then
// brings its paragraph's id back, and so does a line end that a later write deletes after this
// one gave it another id, once both are undone. Only those: every "pid" is an operation that the
// history keeps. Returns the indexes in `body` of the paragraphs so marked. Cost: the written
// paragraphs and those the edits touch.
quom::Result<std::vector<size_t>, source::Error> pin_ids(const quom::TextHandler& text,
                                                         const flow::Body& body,
                                                         const WrittenPart& written,
                                                         std::span<const CharacterEdit> edits);

}  // namespace tessavant::engine::xml
