// SimulatedWorkspace: the running applications of the simulated desktop, in its order.
#pragma once

#include "main/platform/workspace.h"
#include "main/simulated/desktop.h"

namespace tessavant::computer_use {

class SimulatedWorkspace final : public Workspace {
 public:
  explicit SimulatedWorkspace(Desktop& desktop) : desktop_(desktop) {}

  std::vector<RunningApplication> running_applications() override;
  // The application of the desktop's "frontmost" pid; none when no running one has it.
  std::optional<RunningApplication> frontmost_application() override;
  // Makes the application frontmost.
  bool activate(int32_t pid) override;

 private:
  Desktop& desktop_;
};

}  // namespace tessavant::computer_use
