// The workbook source written in pieces (not part of the engine's interface): sheet::source
// splits a workbook's lines into pieces, measures and writes them on a few threads at once, and
// chooses the size of a piece from the workbook; a test chooses it to put the cuts anywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/sheet.h"

namespace tessavant::engine::internal {

// The text sheet::source gives, in pieces of about `grain` lines each (a sheet's opening and
// closing lines counted as one, each cell's as one); SIZE_MAX writes it in one piece, on the
// calling thread. REQUIRES: grain >= 1.
std::string sheet_source_in_pieces(std::span<const sheet::Sheet> sheets,
                                   std::optional<std::string_view> original, size_t grain);

}  // namespace tessavant::engine::internal
