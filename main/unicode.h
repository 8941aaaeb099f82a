// Unicode helpers over ICU.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessavant::computer_use {

// `bytes` read as UTF-8 with every ill-formed sequence replaced by U+FFFD, one for each maximal
// subpart (so F0 80 80 gives three and the cut-off E1 80 gives one).
std::string lossy_utf8(std::string_view bytes);

// The UTF-16 code units of UTF-8 `text`, ill-formed sequences replaced as lossy_utf8 does.
std::u16string utf16_units(std::string_view text);

// Calls `each` with every user-perceived character (extended grapheme cluster) of UTF-8 `text`, in
// order, as a view into `text`. A cluster longer than 1 MiB (only runs of combining marks get so
// long) comes in pieces.
void for_each_grapheme_cluster(std::string_view text,
                               const std::function<void(std::string_view cluster)>& each);

// `text` (UTF-8) without the white space and line breaks (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

}  // namespace tessavant::computer_use
