// Paths of the helper programs the X11 tests run.
#pragma once

#include <string>

namespace tessavant::computer_use::x11_test {

std::string test_window_program();
// The GTK 3 probe application, run by /usr/bin/python3.
std::string gtk_probe_program();

}  // namespace tessavant::computer_use::x11_test
