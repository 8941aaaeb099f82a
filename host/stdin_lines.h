// The stop signal on standard input: a line "quit", the end of input, or a read error.
#pragma once

#include <string_view>

namespace tessavant::host {

enum class StopReason { kQuit, kEndOfInput, kReadError };

// Whether one line (without its line feed) asks the host to stop: it is "quit" once leading and
// trailing Unicode White_Space are removed.
// REQUIRES: `line` is valid UTF-8.
bool is_quit_line(std::string_view line);

// Reads `fd` line by line until a quit line, the end of input (a last line without a line feed
// still counts), or a read error; a line that is not valid UTF-8 counts as a read error. A line
// ends at a line feed; a carriage return before it is removed as well. Other lines are ignored.
StopReason wait_for_quit(int fd);

}  // namespace tessavant::host
