// SimulatedWorkspace: the running applications of the simulated desktop, in its order.
#pragma once

#include <functional>

#include "main/platform/workspace.h"
#include "main/simulated/desktop.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class SimulatedWorkspace final : public Workspace {
 public:
  // `activated`, when given, is told of each activation, as the platform's activation
  // notification would tell its observers.
  SimulatedWorkspace(Desktop& desktop, Journal& journal,
                     std::function<void(int32_t pid)> activated = nullptr)
      : desktop_(desktop), journal_(journal), activated_(std::move(activated)) {}

  std::vector<RunningApplication> running_applications() override;
  // The application of the desktop's "frontmost" pid; none when no running one has it.
  std::optional<RunningApplication> frontmost_application() override;
  // Makes the application frontmost and journals {"what":"activate","pid"}.
  bool activate(int32_t pid) override;

 private:
  Desktop& desktop_;
  Journal& journal_;
  std::function<void(int32_t pid)> activated_;
};

}  // namespace tessavant::computer_use
