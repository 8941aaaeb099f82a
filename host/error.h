// HostError: the office host's one error type, a chain of messages, outermost first, shared
// with the office file interchange (formats/error.h).
//
//   HostError e = HostError("No such file or directory").context("the folder /x does not exist");
//   e.chain();  // "the folder /x does not exist: No such file or directory"
//
// A control client receives chain() as its reply's "error"; standard error gets one line of a
// prefix below followed by chain(); a start-up failure prints debug().
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "formats/error.h"

namespace tessavant::host {

// Prefixes of the lines the host writes to standard error.
inline constexpr std::string_view kReportPrefix = "tessavant office host: ";
inline constexpr std::string_view kClientEndedPrefix = "tessavant office host: client ended: ";
inline constexpr std::string_view kEditorUpdatePrefix =
    "tessavant office host: an editor's update did not apply: ";

// The interchange's error chain, shared so that an import's refusal reaches the host by type.
using HostError = formats::Error;

// Writes `prefix`, the error's chain and a line feed to standard error as one write, through
// standard_error(): the caller never waits for the descriptor.
void report(std::string_view prefix, const HostError& error);

// The line the host writes for one event of the engine's diagnostics: errors and warnings (about
// an editor's data, for example) as the host's own reports, on one line, line breaks turned into
// spaces; none for the quieter levels.
std::optional<std::string> engine_warning_line(quom::diag::Level level, std::string_view text);

// The engine's diagnostic sink of the host: engine_warning_line through standard_error(), so that
// warnings can neither block the host nor flood its standard error.
quom::diag::Sink engine_warning_sink();

}  // namespace tessavant::host
