// SimulatedProcess: the launcher's platform calls on the simulated desktop, which can play a
// machine without a disclaim function, one whose disclaiming fails, or a different executable.
#pragma once

#include <optional>
#include <string>

#include "main/json_read.h"
#include "main/platform/process.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

struct ProcessConfiguration {
  enum class Disclaim { kPresent, kMissing, kFails };

  // The program's own executable unless `replaced`; then `executable`, or none.
  bool replaced = false;
  std::optional<std::string> executable;
  Disclaim disclaim = Disclaim::kPresent;
};

// The fixture's "process": {"executable": a path or null (absent: the real one), "disclaim":
// "present" (the default), "missing" or "fails"}.
Decoded<ProcessConfiguration> parse_process(const JsonValue& section);

class SimulatedProcess final : public Process {
 public:
  SimulatedProcess(ProcessConfiguration configuration, Journal& journal)
      : configuration_(std::move(configuration)), journal_(journal) {}

  std::optional<std::string> executable_path() override;
  // Present: returns 0 and journals {"what":"disclaim"}; fails: returns 1.
  DisclaimFunction find_disclaim() override;

 private:
  const ProcessConfiguration configuration_;
  Journal& journal_;
};

}  // namespace tessavant::computer_use
