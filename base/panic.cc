#include "base/panic.h"

#include <cstdio>
#include <cstdlib>

namespace quom {

std::string panic_text(std::string_view message, const std::source_location& where) {
  std::string out(message);
  out += " at ";
  out += where.file_name();
  out += ':';
  out += std::to_string(where.line());
  out += ':';
  out += std::to_string(where.column());
  return out;
}

void panic(std::string_view message, const std::source_location& where) {
  std::string text = panic_text(message, where);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quom
