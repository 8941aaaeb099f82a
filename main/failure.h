// Failure: the app's one error type. Its message is a whole sentence for the agent and becomes the
// reply's "error" unchanged.
#pragma once

#include <ostream>
#include <string>

namespace tessavant::computer_use {

struct Failure {
  std::string message;

  friend bool operator==(const Failure&, const Failure&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << "Failure(\"" << f.message << "\")";
  }
};

}  // namespace tessavant::computer_use
