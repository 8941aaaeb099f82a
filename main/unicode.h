// Unicode helpers over ICU.
#pragma once

#include <string>
#include <string_view>

namespace tessavant::computer_use {

// `bytes` read as UTF-8 with every ill-formed sequence replaced by U+FFFD, one for each maximal
// subpart (so F0 80 80 gives three and the cut-off E1 80 gives one).
std::string lossy_utf8(std::string_view bytes);

}  // namespace tessavant::computer_use
