#include "formats/error.h"

#include <ostream>

namespace tessavant::formats {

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

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.chain();
}

}  // namespace tessavant::formats
