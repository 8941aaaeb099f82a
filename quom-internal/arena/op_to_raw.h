// The way back from a stored op's content to the raw content a local op would carry, so that an op
// decoded into one arena can be stored again in another through inner_convert_op:
//
//   Op moved = inner_convert_op(doc_arena, raw_op_content(op.content), op.counter, doc_idx);
//
// Nothing of the content refers to its arena but the text of a text insert (a slice of the
// arena's or a decoded block's text buffer), which is copied out; values, ids and keys carry over.
#pragma once

#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"

namespace quom {

// The raw content that inner_convert_op turns back into an equal content in any arena: a text
// insert as its UTF-8 text, Unicode length and position; a value insert as a copy of its values
// and its position; every other list op, map sets, tree ops (shared) and contents of kinds this
// engine does not know as they are. REQUIRES: a value insert's slice is not pending (its block is
// fully decoded; stops the process otherwise).
RawOpContent raw_op_content(const InnerContent& content);

}  // namespace quom
