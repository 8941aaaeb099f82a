// The program's start: which copy this is, and the launcher's re-launch of the program with the
// desktop application's responsibility for it disclaimed.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "main/platform/process.h"

namespace tessavant::computer_use {

// This copy is the launcher: it starts the served copy with these arguments (argument 0 aside).
struct Launcher {
  std::vector<std::string> child_arguments;
  friend bool operator==(const Launcher&, const Launcher&) = default;
};

// This copy runs the application: serving, or only showing the guide.
struct Application {
  bool serving = false;
  friend bool operator==(const Application&, const Application&) = default;
};

using Mode = std::variant<Launcher, Application>;

// "--serve" without "--disclaimed" makes the launcher, whose child gets the arguments after the
// program path, in order, and "--disclaimed". Each flag counts as a whole argument anywhere in
// `argv`, the program path included.
Mode decide_mode(const std::vector<std::string>& argv);

// Starts the executable with `arguments` (a Launcher's child_arguments), its responsibility
// disclaimed, passes SIGTERM, SIGINT and SIGHUP on to it while waiting, and returns the status to
// exit with: the child's exit code, or 128 + n when signal n ended it. Start-up failures are
// written as one line to `error_fd` and return 1. Leaves the three signals ignored.
int run_disclaimed(const std::vector<std::string>& arguments, Process& process, int error_fd);

}  // namespace tessavant::computer_use
