// Error: the office file interchange's error, a chain of messages, outermost first, which the
// office host shares as its own error type.
//
//   Error e = Error("No such file").context("missing Office part content.xml");
//   e.chain();  // "missing Office part content.xml: No such file"
//   Error r = Error(UnsupportedOfficeImport{{"table content was not imported; ..."}});
//   std::move(r).context("could not open a.docx").unsupported();  // still the refusal
//
// The host shows chain() to its clients, so every message is written for the person who opened
// the file.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tessavant::formats {

// An import refused because the native model cannot hold what the file contains: the reasons,
// each a sentence naming what was left out.
struct UnsupportedOfficeImport {
  std::vector<std::string> reasons;

  // "Tessavant cannot import this file safely ({reasons joined by "; "}). The original file is
  // unchanged."
  std::string display() const;
  // UnsupportedOfficeImport(["a", "b"]), each reason quoted with its quotes and backslashes
  // escaped.
  std::string debug() const;

  friend bool operator==(const UnsupportedOfficeImport&, const UnsupportedOfficeImport&) = default;
};

class Error {
 public:
  // An empty message; Result<void, Error> needs a default.
  Error() : messages_{std::string()} {}
  explicit Error(std::string message) : messages_{std::move(message)} {}
  // A refusal: its display text is the message, and the refusal itself stays findable by type
  // through every context added later.
  explicit Error(UnsupportedOfficeImport refusal)
      : messages_{refusal.display()}, unsupported_(std::move(refusal)) {}

  // This error wrapped in an outer message, which becomes the first of the chain.
  Error context(std::string message) &&;

  // The outermost message.
  const std::string& message() const { return messages_.front(); }
  // Every message of the chain joined by ": ", outermost first.
  std::string chain() const;
  // The message; then, when there are causes, a blank line, "Caused by:" and each cause on its
  // own indented line.
  std::string debug() const;

  // The refusal somewhere in the chain, or null.
  const UnsupportedOfficeImport* unsupported() const {
    return unsupported_ ? &*unsupported_ : nullptr;
  }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> messages_;
  std::optional<UnsupportedOfficeImport> unsupported_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace tessavant::formats
