// HostError: the office host's one error type, a chain of messages, outermost first.
//
//   HostError e = HostError("No such file or directory").context("the folder /x does not exist");
//   e.chain();  // "the folder /x does not exist: No such file or directory"
//
// A control client receives chain() as its reply's "error"; standard error gets one line of a
// prefix below followed by chain(); a start-up failure prints debug().
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessavant::host {

// Prefixes of the lines the host writes to standard error.
inline constexpr std::string_view kReportPrefix = "tessavant office host: ";
inline constexpr std::string_view kClientEndedPrefix = "tessavant office host: client ended: ";
inline constexpr std::string_view kEditorUpdatePrefix =
    "tessavant office host: an editor's update did not apply: ";

class HostError {
 public:
  // An empty message; Result<void, HostError> needs a default.
  HostError() : messages_{std::string()} {}
  explicit HostError(std::string message) : messages_{std::move(message)} {}

  // This error wrapped in an outer message, which becomes the first of the chain.
  HostError context(std::string message) &&;

  // The outermost message.
  const std::string& message() const { return messages_.front(); }
  // Every message of the chain joined by ": ", outermost first.
  std::string chain() const;
  // The message; then, when there are causes, a blank line, "Caused by:" and each cause on its
  // own indented line.
  std::string debug() const;

  bool operator==(const HostError&) const = default;

 private:
  std::vector<std::string> messages_;
};

std::ostream& operator<<(std::ostream& out, const HostError& error);

// Writes `prefix`, the error's chain and a line feed to standard error as one write, through
// standard_error(): the caller never waits for the descriptor.
void report(std::string_view prefix, const HostError& error);

}  // namespace tessavant::host
