// The clipboard half of Input::paste (declared in input.h, defined in paste.cc): saving what the
// clipboard holds before the text goes on it, and putting it back afterwards.
#pragma once

#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/pasteboard.h"

namespace tessavant::computer_use {

// A copy of every item on the pasteboard, in order, each with the data of every type the item
// gives data for. Fails with "Pasting would lose what the clipboard holds; type() the text
// instead." when an item gives data for none of its types; the pasteboard is left as it was.
quom::Result<std::vector<PasteboardItemData>, Failure> save_clipboard(Pasteboard& pasteboard);

// Clears the pasteboard and writes `saved` back to it (nothing when `saved` is empty). Fails with
// "The text went in, but the clipboard could not be put back." when the pasteboard refuses them.
quom::Result<void, Failure> restore_clipboard(Pasteboard& pasteboard,
                                              const std::vector<PasteboardItemData>& saved);

}  // namespace tessavant::computer_use
