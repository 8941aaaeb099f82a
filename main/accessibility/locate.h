// Finding the text a "select" action names inside an element's text.
#pragma once

#include <string_view>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/accessibility.h"
#include "main/request.h"

namespace tessavant::computer_use {

// The range, in UTF-16 code units of `text`, of the selection's text where prefix, text and suffix
// stand together exactly once (overlapping occurrences count); with caret "before" or "after" the
// empty range at its start or end. `phrase` names the element in the messages ("the textfield
// 412/w8131.0"). Fails when the needle is not found or found more than once.
quom::Result<AxRange, Failure> locate(const Selection& selection, std::string_view text,
                                      std::string_view phrase);

}  // namespace tessavant::computer_use
