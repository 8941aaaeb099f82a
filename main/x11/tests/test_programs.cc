#include "main/x11/tests/test_programs.h"

namespace tessavant::computer_use::x11_test {

std::string test_window_program() {
  return TESSAVANT_X11_TEST_WINDOW;
}

std::string gtk_probe_program() {
  return TESSAVANT_X11_TESTS "/gtk_probe.py";
}

std::string atspi_reader_program() {
  return TESSAVANT_X11_TESTS "/atspi_reader.py";
}

std::string atspi_stub_program() {
  return TESSAVANT_X11_TESTS "/atspi_stub.py";
}

}  // namespace tessavant::computer_use::x11_test
