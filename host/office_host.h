// The office host process: start-up, the greeting line, serving until standard input says stop,
// and the final save.
#pragma once

#include "base/result.h"
#include "host/autosave.h"
#include "host/error.h"

namespace tessavant::host {

// Binds the listener, draws the token, writes the greeting line {"port":N,"token":"..."} to
// standard output, serves clients until a quit line, the end of standard input or a read error,
// then saves every changed document once more (each failure one line on standard error) and
// says whether every one of those saves succeeded. Fails only at start-up, before the greeting
// line is complete.
quom::Result<FinalSave, HostError> run();

// run() with its exit status: 0 after a stop through standard input when every final save
// succeeded, else 1; 1 after a start-up failure, which is written to standard error as "Error: "
// and the error's debug description.
int office_host_main();

}  // namespace tessavant::host
