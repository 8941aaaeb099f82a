#include "main/tests/standard_error.h"

#include <stdio.h>
#include <unistd.h>

#include "base/panic.h"

namespace tessavant::computer_use::testing {

std::string standard_error_of(const std::function<void()>& f) {
  FILE* file = tmpfile();
  QUOM_CHECK(file != nullptr);
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  QUOM_CHECK(saved >= 0 && dup2(fileno(file), STDERR_FILENO) >= 0);
  f();
  fflush(stderr);
  QUOM_CHECK(dup2(saved, STDERR_FILENO) >= 0);
  close(saved);
  std::string written;
  rewind(file);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) written.append(buffer, n);
  fclose(file);
  return written;
}

}  // namespace tessavant::computer_use::testing
