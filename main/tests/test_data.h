// The tests' data files, in main/tests/data of the checkout that was built.
#pragma once

#include <string>
#include <string_view>

namespace tessavant::computer_use::testing {

// The path of the data file `name`.
std::string test_data(std::string_view name);

}  // namespace tessavant::computer_use::testing
