#include "host/error.h"

#include "host/stderr_writer.h"

namespace tessavant::host {

void report(std::string_view prefix, const HostError& error) {
  std::string line(prefix);
  line += error.chain();
  line += '\n';
  standard_error().write(std::move(line));
}

}  // namespace tessavant::host
