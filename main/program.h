// The program tessavant-computer-use on a given platform.
//
// Started with "--serve", it re-launches itself with responsibility disclaimed and exits with the
// served copy's status; the copy started with "--serve" and "--disclaimed" checks its peer and
// serves the JSON-lines requests on standard input and output; without "--serve" it shows the
// guide. It reads no environment variables and no settings.
#pragma once

#include "main/platform/platform.h"

namespace tessavant::computer_use {

// The program's exit status. REQUIRES: called once, on the thread that made platform.main.
int program_main(int argc, char** argv, Platform& platform);

}  // namespace tessavant::computer_use
