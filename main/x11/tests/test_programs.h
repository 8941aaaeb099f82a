// Paths of the helper programs the X11 tests run.
#pragma once

#include <string>

namespace tessavant::computer_use::x11_test {

std::string test_window_program();

}  // namespace tessavant::computer_use::x11_test
