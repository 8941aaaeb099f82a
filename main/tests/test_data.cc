#include "main/tests/test_data.h"

namespace tessavant::computer_use::testing {

std::string test_data(std::string_view name) {
  return std::string(TESSAVANT_TEST_DATA "/") + std::string(name);
}

}  // namespace tessavant::computer_use::testing
