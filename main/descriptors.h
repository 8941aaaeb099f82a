// The descriptors the served copy talks through, and whole writes to them.
#pragma once

#include <string_view>

namespace tessavant::computer_use {

// Standard input and output carry the desktop application's connection; standard error takes only
// start-up failures and lines that name no request.
struct Descriptors {
  int input = 0;
  int output = 1;
  int error = 2;
};

// Writes all of `bytes` with as many write(2) calls as it takes, retrying interrupted ones.
// Returns false when a write fails (EPIPE included).
bool write_all(int fd, std::string_view bytes);

// Writes `text` and a line feed in one write_all.
bool write_line(int fd, std::string_view text);

}  // namespace tessavant::computer_use
