// The program tessavant-computer-use on a given platform.
//
// Started with "--serve", it re-launches itself with responsibility disclaimed and exits with the
// served copy's status; the copy started with "--serve" and "--disclaimed" checks its peer and
// serves the JSON-lines requests on standard input and output; without "--serve" it shows the
// guide. It reads no environment variables and no settings.
#pragma once

#include <functional>
#include <memory>

#include "main/platform/platform.h"
#include "main/workers.h"

namespace tessavant::computer_use {

// Wraps the parts that do each kind of request, for a platform that serves only some kinds.
using WorkersWrapper = std::function<std::unique_ptr<Workers>(std::unique_ptr<Workers>)>;

// The program's exit status. REQUIRES: called once, on the thread that made platform.main.
int program_main(int argc, char** argv, Platform& platform, WorkersWrapper wrap = nullptr);

}  // namespace tessavant::computer_use
