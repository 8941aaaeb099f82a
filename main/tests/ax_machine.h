// AxMachine: a simulated desktop made from fixture sections, with its accessibility service and
// workspace on a fake clock, for the tests of the tree, the application list and the actions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "main/simulated/accessibility.h"
#include "main/simulated/desktop.h"
#include "main/simulated/workspace.h"
#include "main/tests/fake_clock.h"

namespace tessavant::computer_use::testing {

// The desktop's state from fixture sections ("apps", "frontmost", "windows", ...); fails the
// test when they do not parse.
Desktop::State desktop_state(const nlohmann::json& sections);

// One application, "Notes" with pid 412 and in front, and its window 8131 at (100, 100, 400,
// 300), whose element is `window` with "title" "Notes" added unless it has one.
nlohmann::json notes(nlohmann::json window);

struct AxMachine {
  explicit AxMachine(const nlohmann::json& sections) : desktop(desktop_state(sections)) {}

  Desktop desktop;
  FakeClock clock;
  SimulatedAccessibility ax{desktop, clock};
  SimulatedWorkspace workspace{desktop};
};

}  // namespace tessavant::computer_use::testing
