#include "formats/error.h"

#include <ostream>

namespace tessavant::formats {

std::string UnsupportedOfficeImport::display() const {
  std::string joined;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += reasons[i];
  }
  return "Tessavant cannot import this file safely (" + joined +
         "). The original file is unchanged.";
}

std::string UnsupportedOfficeImport::debug() const {
  std::string out = "UnsupportedOfficeImport([";
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : reasons[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "])";
}

Error Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::chain() const {
  std::string out;
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ": ";
    out += messages_[i];
  }
  return out;
}

std::string Error::debug() const {
  std::string out = messages_.front();
  if (messages_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < messages_.size(); ++i) out += "\n    " + messages_[i];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.chain();
}

}  // namespace tessavant::formats
