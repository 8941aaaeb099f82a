// The launcher's platform calls on Linux.
#pragma once

#include "main/platform/process.h"

namespace tessavant::computer_use::linux_os {

class SystemProcess final : public Process {
 public:
  // /proc/self/exe, resolved.
  std::optional<std::string> executable_path() override;
  // dlsym on the process's own global symbols; Linux has no such function.
  DisclaimFunction find_disclaim() override;
};

// What the symbolic link `path` points at; none when it cannot be read.
std::optional<std::string> read_link(const std::string& path);

}  // namespace tessavant::computer_use::linux_os
