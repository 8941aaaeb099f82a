#include "host/error.h"

#include <ostream>

#include "host/stderr_writer.h"

namespace tessavant::host {

HostError HostError::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

std::string HostError::chain() const {
  std::string out;
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ": ";
    out += messages_[i];
  }
  return out;
}

std::string HostError::debug() const {
  std::string out = messages_.front();
  if (messages_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < messages_.size(); ++i) out += "\n    " + messages_[i];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const HostError& error) {
  return out << error.chain();
}

void report(std::string_view prefix, const HostError& error) {
  std::string line(prefix);
  line += error.chain();
  line += '\n';
  standard_error().write(std::move(line));
}

}  // namespace tessavant::host
