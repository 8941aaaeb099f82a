// The engine's stop for broken internal invariants. Data from outside the process never reaches a
// panic: decoders return errors instead.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quom {

// "<message> at <file>:<line>:<column>".
std::string panic_text(std::string_view message, const std::source_location& where);

// Prints panic_text to standard error and aborts.
[[noreturn]] void panic(std::string_view message,
                        const std::source_location& where = std::source_location::current());

}  // namespace quom

#define QUOM_PANIC(message) ::quom::panic((message), std::source_location::current())

// A check that holds in release builds too.
#define QUOM_CHECK(cond)                             \
  do {                                               \
    if (!(cond)) QUOM_PANIC("check failed: " #cond); \
  } while (false)
