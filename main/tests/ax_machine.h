// AxMachine: a simulated desktop made from fixture sections, with its accessibility service and
// workspace on a fake clock, for the tests of the tree, the application list and the actions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/request.h"
#include "main/simulated/accessibility.h"
#include "main/simulated/desktop.h"
#include "main/simulated/journal.h"
#include "main/simulated/workspace.h"
#include "main/tests/fake_clock.h"
#include "main/tests/temp_dir.h"

namespace tessavant::computer_use::testing {

// The desktop's state from fixture sections ("apps", "frontmost", "windows", ...); fails the
// test when they do not parse.
Desktop::State desktop_state(const nlohmann::json& sections);

// One application, "Notes" with pid 412 and in front, and its window 8131 at (100, 100, 400,
// 300), whose element is `window` with "title" "Notes" added unless it has one.
nlohmann::json notes(nlohmann::json window);

// A selection with the given parts.
Selection selection(std::string text, std::optional<std::string> prefix = std::nullopt,
                    std::optional<std::string> suffix = std::nullopt,
                    std::optional<std::string> caret = std::nullopt);

struct AxMachine {
  explicit AxMachine(const nlohmann::json& sections);

  // Process 412's first window, and a child of it.
  AxElement window();
  AxElement window_child(size_t index);
  // The journal's entries so far.
  std::vector<nlohmann::json> journal() const;

  TempDir folder;
  Journal journal_file;
  Desktop desktop;
  FakeClock clock;
  SimulatedAccessibility ax{desktop, clock, journal_file};
  SimulatedWorkspace workspace{desktop, journal_file};
};

}  // namespace tessavant::computer_use::testing
