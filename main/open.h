// The "open" request: a URL, a path or an application opened through the system's open command.
//
//   QUOM_TRY(native::open(runner, kOpenCommand, "https://example.com"));
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/runner.h"

namespace tessavant::computer_use {

// The system's open command.
inline constexpr std::string_view kOpenCommand = "/usr/bin/open";

namespace native {

// Runs `command` on `target` and blocks until it has ended: with "-a" and the target for an
// application's name (no ":" anywhere and no leading "/"), else with the target alone (a URL or an
// absolute path). Fails with "Could not open {target}: {what the command wrote to standard error,
// trimmed}" when it exits with another status than 0, with the system's text when it cannot be
// started, and before anything runs when a target passed alone begins with "-", which the command
// would read as options, or when the target holds a NUL, at which the command's argument would end.
quom::Result<void, Failure> open(Runner& runner, const std::string& command,
                                 const std::string& target);

}  // namespace native
}  // namespace tessavant::computer_use
