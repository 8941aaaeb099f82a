// A readable view of a Result's outcome for test expectations.
#pragma once

#include <string>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

// The error chain, or "(ok)".
template <class T>
std::string error_text(const quom::Result<T, HostError>& result) {
  return result.ok() ? "(ok)" : result.error().chain();
}

}  // namespace tessavant::host
