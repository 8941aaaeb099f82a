// What a call writes to standard error.
#pragma once

#include <functional>
#include <string>

namespace tessavant::computer_use::testing {

// Runs `f` with standard error sent to a temporary file and returns what it wrote there.
// REQUIRES: nothing else writes to standard error meanwhile.
std::string standard_error_of(const std::function<void()>& f);

}  // namespace tessavant::computer_use::testing
