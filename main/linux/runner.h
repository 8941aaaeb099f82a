// The runner on Linux: posix_spawn, with standard input and output on /dev/null and standard
// error on a pipe that is read to its end before the wait.
#pragma once

#include "main/platform/runner.h"

namespace tessavant::computer_use::linux_os {

class Runner final : public computer_use::Runner {
 public:
  quom::Result<Finished, std::string> run(const std::string& path,
                                          const std::vector<std::string>& arguments) override;
};

}  // namespace tessavant::computer_use::linux_os
