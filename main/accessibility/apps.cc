#include "main/accessibility/apps.h"

#include "main/accessibility/describe.h"

namespace tessavant::computer_use {
namespace {

WindowRecord window_record(Accessibility& ax, const AxElement& window) {
  // Three separate reads, so that one attribute the window cannot give costs no other.
  Attributes read;
  for (const char* name : {"AXPosition", "AXSize", "AXTitle"}) {
    auto value = ax.copy(window, name);
    if (value.ok()) read.emplace(name, std::move(value).value());
  }
  return WindowRecord{text_of(read, "AXTitle"), frame(read)};
}

}  // namespace

std::vector<AppRecord> apps(Accessibility& ax, Workspace& workspace) {
  const auto front = workspace.frontmost_application();
  std::vector<AppRecord> out;
  for (const RunningApplication& app : workspace.running_applications()) {
    if (app.policy != ActivationPolicy::kRegular) continue;
    AppRecord record{front && front->pid == app.pid, app.name.value_or(""), app.pid, {}};
    const AxElement element = ax.application(app.pid);
    ax.set_messaging_timeout(element, kMessagingTimeout);
    for (const AxElement& window : elements_of(ax.copy(element, "AXWindows")))
      record.windows.push_back(window_record(ax, window));
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tessavant::computer_use
