// The two formatting edits of a text document's body: a range's character marks made exactly a
// given set, and a paragraph's newline given a block. Both touch only what they must, inside the
// document's open transaction (taken as every handle edit takes it); neither commits.
//
//   QUOM_TRY(edit::style_as(body, 4, 9, flow::Marks{.bold = true}));  // "bold" over 4..9, other
//                                                                     // marks cleared where set
//   QUOM_TRY(edit::set_block(body, 12, flow::Block{.style = flow::Style::kH2}));
#pragma once

#include <cstdint>

#include "base/result.h"
#include "engine/flow.h"
#include "quom-common/error.h"

namespace quom {
class TextHandler;
}

namespace tessavant::engine::edit {

// Makes the eight character marks over the Unicode range [start, end) of `text` exactly `marks`.
// Reads the range's runs once; a run whose marks already equal `marks` costs no operation, and in
// another only the differing kinds are marked or unmarked. A wanted link holding an XML control
// character fails with ArgErr "links cannot contain XML control characters" before it is marked.
// Other errors are the handle's (OutOfBound past the end, StyleConfigMissing, ...); the first one
// ends the call and the marks made before it stay.
quom::Result<void, quom::QuomError> style_as(const quom::TextHandler& text, uint64_t start,
                                             uint64_t end, const flow::Marks& marks);

// Sets all four block keys ("style", "list", "indent", "align") on the character at Unicode
// `position` (a paragraph's newline) to `block`, unmarking the defaults; also the keys that are
// already right (the handle records nothing for those). The first handle error ends the call.
quom::Result<void, quom::QuomError> set_block(const quom::TextHandler& text, uint64_t position,
                                              const flow::Block& block);

}  // namespace tessavant::engine::edit
