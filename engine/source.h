// The one error of the native source forms' readers, writers and reconcilers and of agent edits.
//
//   source::Error e = source::Error::Find{.edit = 2, .count = 3};
//   to_string(e);     // "edit 3: the text to find occurs 3 times; include more around it so
//                     //  it occurs once"
//   debug_string(e);  // "Find { edit: 2, count: 3 }"; Invalid("…") and Quom(…) likewise
//
// Messages address the agent that wrote the source or the edit. An `Invalid` message about a place
// in the source begins "line N: "; edit numbers in messages count from 1.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "quom-common/error.h"

namespace tessavant::engine::source {

struct Error {
  // An engine error of a reader, writer or reconciler, carried as it is.
  struct Quom {
    quom::QuomError error;
    friend bool operator==(const Quom&, const Quom&) = default;
  };
  // Made only by agent edits: edit `edit` (from 0) found its text `count` times, not once.
  struct Find {
    uint64_t edit = 0;
    uint64_t count = 0;
    friend bool operator==(const Find&, const Find&) = default;
  };
  struct Invalid {
    std::string message;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  std::variant<Quom, Find, Invalid> value;

  Error(Quom q) : value(std::move(q)) {}
  Error(Find f) : value(f) {}
  Error(Invalid i) : value(std::move(i)) {}
  Error(quom::QuomError e) : value(Quom{std::move(e)}) {}

  static Error invalid(std::string message) { return Invalid{std::move(message)}; }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const Error&, const Error&) = default;
};

std::string to_string(const Error& e);
std::string debug_string(const Error& e);
inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << to_string(e);
}

// The id rule of every source form: an ASCII letter, then ASCII letters, digits, "-", "_" or ".".
bool is_valid_id(std::string_view id);

}  // namespace tessavant::engine::source
