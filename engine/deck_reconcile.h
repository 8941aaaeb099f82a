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
// source::Error::Invalid "the change is too large to merge; make it in smaller pieces". With
// NewIds::kStored, the slides and elements made for source items without an id get their creation
// ids stored as "id".
quom::Result<void, source::Error> reconcile(const quom::QuomDoc& doc, const Source& source,
                                            source::NewIds new_ids = source::NewIds::kDerived);

// Stores as "id", in the open transaction, the id the deck reading gives each slide and element
// that an undo of reconciling `source` would create again, where that is not the "id" it stores
// already (it is its creation id): the slides whose ids the source does not name, with all their
// elements; the elements of the other slides whose ids the source slide of that id does not name;
// and the elements of the slides the reconcile moves (undoing a move makes the moved slide's
// content anew). No id changes, nor what the source shows; but the items the undo creates, as
// they were before the reconcile, then carry their ids. Returns whether it wrote anything.
quom::Result<bool, source::Error> pin_ids_for_undo(const quom::QuomDoc& doc, const Source& source);

// The id of the item at an index of the arranged list; none for an item that has none (one the
// deck reading skips), which the arrangement deletes.
using ItemId = std::function<std::optional<std::string>(size_t index)>;
// Creates the item of wanted position `position` at that index of the list; arrange writes its
// "id".
using NewItem = std::function<quom::Result<quom::api::QuomMap, quom::QuomError>(size_t position)>;

// Orders `list` as `wanted`, one id (or none: always a new item) per wanted position: deletes
// from the back every item whose id is not wanted, then fills each position in order by moving
// the first later item with its id there, or by creating one (with "id" written when the position
// wants one, or its creation id with NewIds::kStored). Returns whether the list changed.
// REQUIRES: the wanted ids are unique, and so are the ids `id_of` reads.
quom::Result<bool, quom::QuomError> arrange(const quom::api::QuomMovableList& list,
                                            std::span<const std::optional<std::string>> wanted,
                                            const ItemId& id_of, const NewItem& create,
                                            source::NewIds new_ids = source::NewIds::kDerived);

}  // namespace tessavant::engine::html
