#include "main/x11/tests/test_programs.h"

namespace tessavant::computer_use::x11_test {

std::string test_window_program() {
  return TESSAVANT_X11_TEST_WINDOW;
}

}  // namespace tessavant::computer_use::x11_test
