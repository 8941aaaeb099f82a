// The office engine's root containers, fetched by name. A plain root exists in every document
// (it is created on first access), so a missing one is a broken invariant that stops the process
// with the engine's own message.
//
//   quom::TextHandler body = root_text(doc, "body");
#pragma once

#include <string_view>

#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine {

quom::TextHandler root_text(const quom::QuomDoc& doc, std::string_view name);
quom::MovableListHandler root_movable_list(const quom::QuomDoc& doc, std::string_view name);

}  // namespace tessavant::engine
