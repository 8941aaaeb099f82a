// Error: the office file interchange's error, a chain of messages, outermost first.
//
//   Error e = Error("No such file").context("missing Office part content.xml");
//   e.chain();  // "missing Office part content.xml: No such file"
//
// The host shows chain() to its clients, so every message is written for the person who opened
// the file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessavant::formats {

class Error {
 public:
  // An empty message; Result<void, Error> needs a default.
  Error() : messages_{std::string()} {}
  explicit Error(std::string message) : messages_{std::move(message)} {}

  // This error wrapped in an outer message, which becomes the first of the chain.
  Error context(std::string message) &&;

  // The outermost message.
  const std::string& message() const { return messages_.front(); }
  // Every message of the chain joined by ": ", outermost first.
  std::string chain() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> messages_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace tessavant::formats
