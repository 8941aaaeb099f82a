#include "main/open.h"

#include <fmt/format.h>

#include <vector>

#include "main/unicode.h"

namespace tessavant::computer_use::native {
namespace {

std::vector<std::string> open_arguments(const std::string& target) {
  const bool application = target.find(':') == std::string::npos && !target.starts_with('/');
  if (application) return {"-a", target};
  return {target};
}

}  // namespace

quom::Result<void, Failure> open(Runner& runner, const std::string& command,
                                 const std::string& target) {
  const std::vector<std::string> arguments = open_arguments(target);
  // As the value of "-a" an application's name is never read as an option; alone it would be.
  if (arguments.size() == 1 && target.starts_with('-')) {
    return quom::err(
        Failure{fmt::format("Could not open {}: a target cannot begin with \"-\".", target)});
  }
  // A command's arguments end at the first NUL: the command would be given another target.
  if (target.find('\0') != std::string::npos) {
    return quom::err(
        Failure{fmt::format("Could not open {}: a target cannot hold a NUL character.", target)});
  }
  auto finished = runner.run(command, arguments);
  if (!finished.ok()) return quom::err(Failure{std::move(finished).error()});
  if (finished->status == 0) return {};
  return quom::err(Failure{fmt::format("Could not open {}: {}", target,
                                       trim_white_space(lossy_utf8(finished->error_output)))});
}

}  // namespace tessavant::computer_use::native
