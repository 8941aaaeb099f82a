// Making the live deck equal a parsed deck source with as few and as small engine operations as
// possible: slides and elements keep their identity by id, so a reordered slide is one move, a
// changed attribute one map write and a changed text the characters that differ. Concurrent edits
// of other replicas therefore merge with these at the finest grain.
//
//   html::Source source = QUOM_TRY(html::parse(edited));
//   QUOM_TRY(html::reconcile(doc, source));   // into the open transaction; never commits
//   html::of(doc, original) == the edited text rewritten canonically
//
// A failure leaves what was written before it in the open transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "engine/deck_html.h"
#include "engine/source.h"
#include "quom-common/error.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom/quom.h"

namespace tessavant::engine::html {

// Makes the roots "head" and "slides" of `doc` equal `source`, in the open transaction: afterwards
// html::of writes `source` in its canonical form, slides and elements that had no id there with
// the creation ids of the ones made for them. Unchanged content costs no operation.
// Errors: engine failures as source::Error::Quom; a text the engine refuses to update as
// source::Error::Invalid "the change is too large to merge; make it in smaller pieces".
quom::Result<void, source::Error> reconcile(const quom::QuomDoc& doc, const Source& source);

// Stores, in the open transaction, the id the deck reading gives each slide and element as its
// "id" where that is not the "id" it stores (it is the item's creation id, or the stored one is
// another's too): no id changes, nor what the source shows, but an item that an undo or a redo
// creates again, as it was, then has the id it had. (Undoing a move of a slide makes its elements
// anew as well.) Returns whether it wrote anything.
quom::Result<bool, source::Error> pin_ids(const quom::QuomDoc& doc);

// The id of the item at an index of the arranged list; none for an item that has none (one the
// deck reading skips), which the arrangement deletes.
using ItemId = std::function<std::optional<std::string>(size_t index)>;
// Creates the item of wanted position `position` at that index of the list; arrange writes its
// "id".
using NewItem = std::function<quom::Result<quom::api::QuomMap, quom::QuomError>(size_t position)>;

// Orders `list` as `wanted`, one id (or none: always a new item) per wanted position: deletes
// from the back every item whose id is not wanted, then fills each position in order by moving
// the first later item with its id there, or by creating one (with "id" written when the position
// wants one). Returns whether the list changed. REQUIRES: the wanted ids are unique, and so are
// the ids `id_of` reads.
quom::Result<bool, quom::QuomError> arrange(const quom::api::QuomMovableList& list,
                                            std::span<const std::optional<std::string>> wanted,
                                            const ItemId& id_of, const NewItem& create);

}  // namespace tessavant::engine::html
