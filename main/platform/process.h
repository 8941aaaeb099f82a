// What the launcher needs of the platform besides plain POSIX calls.
#pragma once

#include <spawn.h>

#include <functional>
#include <optional>
#include <string>

namespace tessavant::computer_use {

// Marks spawn attributes so that the child is responsible for itself (flag 1); 0 on success.
using DisclaimFunction = std::function<int(posix_spawnattr_t*, int)>;

class Process {
 public:
  virtual ~Process() = default;

  // The path of the program's own executable, if the platform can tell.
  virtual std::optional<std::string> executable_path() = 0;
  // "responsibility_spawnattrs_setdisclaim" found by name among the symbols already loaded; empty
  // when there is none.
  virtual DisclaimFunction find_disclaim() = 0;
};

}  // namespace tessavant::computer_use
