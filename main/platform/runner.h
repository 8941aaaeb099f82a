// Runner: starts a command and waits for it, keeping what it writes to standard error.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace tessavant::computer_use {

class Runner {
 public:
  struct Finished {
    // The exit code; 128 plus the signal's number for a command ended by a signal.
    int status = 0;
    // Everything the command wrote to standard error.
    std::string error_output;
  };

  virtual ~Runner() = default;

  // Runs the executable at `path` with `arguments` (argument 0, the path, not among them) and
  // the app's environment, reading nothing and writing nothing but its standard error, and blocks
  // until it has ended. Fails with the system's text when it cannot be started. Any thread; runs
  // do not wait for each other.
  virtual quom::Result<Finished, std::string> run(const std::string& path,
                                                  const std::vector<std::string>& arguments) = 0;
};

}  // namespace tessavant::computer_use
