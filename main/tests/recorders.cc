#include "main/tests/recorders.h"

#include <fmt/format.h>

namespace tessavant::computer_use::testing {
namespace {

using nlohmann::json;

std::string text(const std::optional<std::string>& s) {
  return s ? *s : "-";
}

}  // namespace

void RecordingGuide::show(bool quit_on_close) {
  calls.push_back(fmt::format("show({}){}", quit_on_close, where()));
}

void RecordingGuide::offer() {
  calls.push_back("offer()" + where());
}

std::string RecordingGuide::where() const {
  return main_.is_main() ? "" : " off the main thread";
}

RecordingWorkers::Void RecordingWorkers::note(std::string call) {
  std::lock_guard lock(mutex_);
  calls.push_back(std::move(call));
  if (fail_with) return quom::err(*fail_with);
  return {};
}

RecordingWorkers::Void RecordingWorkers::run_input(const std::vector<Step>& steps) {
  return note(fmt::format("run_input({} steps)", steps.size()));
}

RecordingWorkers::Void RecordingWorkers::paste(const std::string& t) {
  return note(fmt::format("paste({})", t));
}

RecordingWorkers::Json RecordingWorkers::apps() {
  QUOM_TRY(note("apps()"));
  return json::array({json{{"name", "Finder"}}});
}

RecordingWorkers::Json RecordingWorkers::tree(const std::optional<Target>& app, bool menus,
                                              int64_t limit) {
  std::string target = "-";
  if (app && std::holds_alternative<int32_t>(*app)) {
    target = fmt::format("pid {}", std::get<int32_t>(*app));
  } else if (app) {
    target = "name " + std::get<std::string>(*app);
  }
  QUOM_TRY(note(fmt::format("tree({}, {}, {})", target, menus, limit)));
  return json{{"elements", json::array()}, {"truncated", false}};
}

RecordingWorkers::Void RecordingWorkers::act(const std::string& ref, const std::string& action,
                                             const std::optional<std::string>& role,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& value,
                                             const std::optional<Selection>& selection) {
  const std::string chosen =
      selection ? fmt::format("{}/{}/{}/{}", selection->text, text(selection->prefix),
                              text(selection->suffix), text(selection->caret))
                : "-";
  return note(fmt::format("act({}, {}, {}, {}, {}, {})", ref, action, text(role), text(name),
                          text(value), chosen));
}

RecordingWorkers::Void RecordingWorkers::open(const std::string& target) {
  return note(fmt::format("open({})", target));
}

RecordingWorkers::Json RecordingWorkers::text_lines(const std::string& png) {
  QUOM_TRY(note(fmt::format("text_lines({})", png)));
  return json::array({json{{"text", "Invoices"}}});
}

quom::Result<Screenshot, Failure> RecordingWorkers::screenshot(
    uint32_t display, const std::optional<Rect>& region, int64_t width, int64_t height,
    const std::vector<uint32_t>& exclude) {
  const std::string area =
      region ? fmt::format("{},{},{},{}", region->x, region->y, region->width, region->height)
             : "-";
  QUOM_TRY(note(fmt::format("screenshot({}, {}, {}x{}, [{}])", display, area, width, height,
                            fmt::join(exclude, ","))));
  return Screenshot{{1, 2, 3}, 3, 2};
}

}  // namespace tessavant::computer_use::testing
