// Journal: what the simulated desktop saw happen, for the end-to-end tests to read. One JSON
// object a line, each written with one write to a file opened for appending, so that every
// process of a run (the launcher and the served copy) adds to the same file.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/result.h"

namespace tessavant::computer_use {

class Journal {
 public:
  // Records nothing.
  Journal() = default;
  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&& other) noexcept;
  ~Journal();

  // Opens (and creates) `path` for appending; fails with the system's text.
  static quom::Result<Journal, std::string> open(const std::string& path);

  // Appends `entry` as one line. Any thread.
  void record(const nlohmann::json& entry);

 private:
  explicit Journal(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessavant::computer_use
