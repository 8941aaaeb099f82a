// The view and deck requests: what an open document looks like, for an agent to see (a page
// picture) or for the app to draw (a deck's slides). Neither changes the document.
//
//   nlohmann::json page = QUOM_TRY(view(open, 2));  // {"page":2,"pages":5,"png":"iVBORw0K..."}
//   nlohmann::json slides = QUOM_TRY(deck(open));  // {"head":"...","slides":["<section ..."]}
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/documents/documents.h"
#include "host/error.h"

namespace tessavant::host {

// Page `page` (1 is the first) of a text document or workbook as a PNG file in base64, drawn
// with the stored calculated values whatever revision they belong to. Rendering and encoding
// failures are the result.
quom::Result<nlohmann::json, HostError> view(const Open& open, size_t page);

// A deck's head text and the section text of each slide, in slide order. Fails with "only a
// presentation has slides to draw" for any other kind.
quom::Result<nlohmann::json, HostError> deck(const Open& open);

}  // namespace tessavant::host
