// HostError: the office host's one error type, a chain of messages, outermost first, shared
// with the office file interchange (formats/error.h).
//
//   HostError e = HostError("No such file or directory").context("the folder /x does not exist");
//   e.chain();  // "the folder /x does not exist: No such file or directory"
//
// A control client receives chain() as its reply's "error"; standard error gets one line of a
// prefix below followed by chain(); a start-up failure prints debug().
#pragma once

#include <string_view>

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

}  // namespace tessavant::host
