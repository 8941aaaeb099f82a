#include "main/simulated/workspace.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessavant::computer_use {
namespace {

RunningApplication running(const Desktop::Application& app) {
  return RunningApplication{app.pid, app.name, app.bundle_identifier, app.policy};
}

}  // namespace

std::vector<RunningApplication> SimulatedWorkspace::running_applications() {
  return desktop_.with([](const Desktop::State& state) {
    std::vector<RunningApplication> out;
    for (const Desktop::Application& app : state.applications) out.push_back(running(app));
    return out;
  });
}

std::optional<RunningApplication> SimulatedWorkspace::frontmost_application() {
  return desktop_.with([](const Desktop::State& state) -> std::optional<RunningApplication> {
    for (const Desktop::Application& app : state.applications) {
      if (app.pid == state.frontmost) return running(app);
    }
    return std::nullopt;
  });
}

bool SimulatedWorkspace::activate(int32_t pid) {
  const bool running = desktop_.with([&](Desktop::State& state) {
    const bool found = std::any_of(state.applications.begin(), state.applications.end(),
                                   [pid](const Desktop::Application& a) { return a.pid == pid; });
    if (found) {
      state.frontmost = pid;
      journal_.record({{"what", "activate"}, {"pid", pid}});
    }
    return found;
  });
  if (running && activated_) activated_(pid);
  return running;
}

}  // namespace tessavant::computer_use
