// Paths of the helper programs the X11 tests run.
#pragma once

#include <string>

namespace tessavant::computer_use::x11_test {

std::string test_window_program();
// The GTK 3 probe application, run by /usr/bin/python3.
std::string gtk_probe_program();
// The independent reader of the accessibility bus, run by /usr/bin/python3.
std::string atspi_reader_program();
// An application whose button answers a press with false, run by /usr/bin/python3.
std::string atspi_stub_program();

}  // namespace tessavant::computer_use::x11_test
