// Agent edits: find-and-replace on a document's native source text (the text that is saved), made
// live by a strict read and a reconcile of the edited text.
//
//   std::string text = source::of(document);   // what the agent inspects
//   QUOM_TRY(source::write(document, {{.find = "Helo", .replace = "Hello", .element = "p1"}}));
//   // the document's open transaction now holds the change; the caller commits
//
// Each text to find must occur exactly once in its scope (the whole source, or the element with
// the given id), so an edit never changes a place its author did not mean.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/deck_html.h"
#include "engine/flow_reconcile.h"
#include "engine/flow_xml.h"
#include "engine/kind.h"
#include "engine/source.h"
#include "engine/xml.h"
#include "quom-internal/version/version_vector.h"

namespace tessavant::engine {
class Document;
}

namespace tessavant::engine::source {

// One edit.
struct Replace {
  std::string find;     // the exact text to find
  std::string replace;  // what takes its place; may be empty
  // The id of an element (a deck's slide or element, an XML source's element) inside which `find`
  // is looked for; none for the whole source.
  std::optional<std::string> element;

  friend bool operator==(const Replace&, const Replace&) = default;
};

// The document's native source text by its kind: the flow XML of a text document, the HTML of a
// deck, the XML of a workbook; with the document's original file name, without a final line feed.
std::string of(const Document& document);

// How many times `find` occurs in `text`, overlaps included: after a match at byte p the search
// goes on at p plus the length of the UTF-8 character at p ("aa" occurs twice in "aaa"). An empty
// `find` occurs 0 times.
uint64_t occurrences(std::string_view text, std::string_view find);

// Applies `edits` in order to the document's source text, each to the text the previous one left,
// then reads the final text strictly and reconciles it into the document's open transaction; never
// commits. Errors, the first one ending the call:
//   Find {edit (from 0), count} when a text to find does not occur exactly once in its scope;
//   Invalid "edit {n}: there is no element {id}; inspect again" (n from 1) for an unknown id;
//   Invalid "element {id} is on more than one slide; use the id of its slide" for a deck element
//     id that two slides use, when no slide has it;
//   the strict reader's error for a current or final text it refuses; the reconcile's error.
// Nothing touches the document before the reconcile, so every failure before it leaves the
// document as it was; a reconcile failure can leave part of the change in the open transaction,
// which is why callers try a batch on a fork first. An empty batch reconciles the unchanged text.
// Costs: one source build (for a text document one body read, and the first scoped edit found by
// what the build recorded); one whole-text parse for each other scoped edit; the strict read of
// the final text (for a text document only of the lines the edits changed, where that reads the
// same as the whole text).
quom::Result<void, Error> write(const Document& document, std::span<const Replace> edits);

// A batch of edits worked out on a document's source: the final text as its strict read gives
// it, ready to be made live (for a text document, as the paragraphs the edits changed, read
// against `body`), and for a text document the read of its body the work began with.
// What a write does before its reconcile, kept so that one batch can be made in a trial fork and
// then in the document it was forked from without finding, replacing and reading twice.
struct Plan {
  Kind kind = Kind::Doc;
  std::variant<xml::WrittenPart, xml::Element, html::Source> read;
  flow::Body body{};                             // a text document's body as the plan found it
  std::vector<xml::CharacterEdit> characters{};  // and the reconcile's edits of its characters
  quom::VersionVector version{};                 // the document's history then
  xml::Lines lines{};                            // the source lines of `body`
};

// What one write of a text document leaves for the next, so that the next need not read the body
// and write its source again: the body as it reads and its source lines, true while the
// document's history is `version` and its original name `original`. An empty `version` holds
// nothing.
struct Kept {
  quom::VersionVector version{};
  std::optional<std::string> original{};
  flow::Body body{};
  xml::Lines lines{};
};

// What write does up to its reconcile, the document left untouched: the same errors, in the
// same order, but for the reconcile's. With `kept` still true of the document, its body and
// lines are used (and taken over by the plan on success) in place of reading the body and
// writing its source.
quom::Result<Plan, Error> plan(const Document& document, std::span<const Replace> edits,
                               Kept* kept = nullptr);

// Stores every id of the deck's slides and elements, or of the workbook's sheets, that is not
// stored in its item yet (it derives from the item's creation), as "id" in its map. No id
// changes, nor what the source shows; but an item that an undo or a redo creates again, as it was
// just before, then has the id it had. Commits what it stored (immediate renewal), as a change of
// its own that the caller keeps out of its undo steps, as it does the commit of
// Document::set_original. An agent write calls it before the batch is applied, for what the batch
// deletes (and for the content of a slide it moves, which undoing the move makes anew), and again
// after the batch's commit, for what the batch made. Nothing for a text document, whose write
// stores the ids of the paragraphs it makes in its own change. Errors: the engine's; what was
// stored before one is committed too. Cost: a read of the deck or sheets, and a write per id not
// stored yet.
quom::Result<void, Error> pin_ids(const Document& document);
// As pin_ids before `plan` is applied: the plan, worked out for the document, still counts as
// that afterwards. For a text document, stores as "pid" the id of each paragraph whose line end
// the plan's edits delete, or keep but mark with another id, where the line end does not hold it
// yet: only those, as every stored id is an operation the history keeps (cost: the plan's read
// of the body, or when the document changed since the plan a read and a diff of the body).
// Errors: also Invalid "the edits were worked out for a document of another kind".
quom::Result<void, Error> pin_ids(const Document& document, Plan& plan);

// Reconciles `plan` into `document`'s open transaction, as write would; never commits. The
// document is made to hold the planned text whatever it holds now, but the plan's read of the
// body is used (the body not read whole again) only when the document's history is still the
// one the plan saw and its body has the length the plan read: the planned document itself, or a
// fork of it, taken after it, with nothing committed since (but pin_ids). Edits made in the
// document since the plan and not committed must not be there. The change is an undoable one
// (xml::Undoable). Errors: Invalid "the edits were worked out for a document of another kind"
// when the kinds differ; the reconcile's error.
quom::Result<void, Error> apply(const Document& document, const Plan& plan);
// As apply; for a text document whose body the plan's read still is, `made` then gets the body
// as the reconcile leaves it and its source lines, to be kept (pin_ids(document, made) after the
// commit makes them true of the document's history). Otherwise `made` is left empty.
quom::Result<void, Error> apply(const Document& document, Plan& plan, Kept& made);

// As pin_ids(document) after `made` (of apply) was committed; `made`, when it holds a body, is
// then true of the document's history.
quom::Result<void, Error> pin_ids(const Document& document, Kept& made);

}  // namespace tessavant::engine::source
