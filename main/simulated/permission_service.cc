#include "main/simulated/permission_service.h"

#include <fstream>
#include <iterator>

#include "base/panic.h"
#include "main/json_read.h"

namespace tessavant::computer_use {
namespace {

bool is_prompt(const std::string& name) {
  return name != "screen_preflight" && name != "post_event_preflight" &&
         name != "accessibility_trusted" && name != "application_active";
}

}  // namespace

SimulatedPermissionService::SimulatedPermissionService(MainQueue& main, Source source,
                                                       Observer observer)
    : main_(main), source_(std::move(source)), observer_(std::move(observer)) {}

Grants SimulatedPermissionService::ask(const char* call) {
  record({call, ""}, false);
  return source_();
}

void SimulatedPermissionService::record(Call call, bool observed) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  if (observed && observer_) observer_(call);
}

bool SimulatedPermissionService::screen_preflight() {
  return ask("screen_preflight").screen;
}

bool SimulatedPermissionService::post_event_preflight() {
  return ask("post_event_preflight").post_event;
}

bool SimulatedPermissionService::accessibility_trusted() {
  return ask("accessibility_trusted").accessibility;
}

void SimulatedPermissionService::request_post_event() {
  QUOM_CHECK(main_.is_main());
  record({"request_post_event", ""}, true);
}

void SimulatedPermissionService::request_screen() {
  QUOM_CHECK(main_.is_main());
  record({"request_screen", ""}, true);
}

void SimulatedPermissionService::accessibility_trusted_with_prompt() {
  QUOM_CHECK(main_.is_main());
  record({"accessibility_trusted_with_prompt", ""}, true);
}

bool SimulatedPermissionService::application_active() {
  QUOM_CHECK(main_.is_main());
  record({"application_active", ""}, false);
  std::lock_guard lock(mutex_);
  return active_;
}

void SimulatedPermissionService::open_url(const std::string& url) {
  QUOM_CHECK(main_.is_main());
  record({"open_url", url}, true);
}

void SimulatedPermissionService::set_active(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
}

std::vector<SimulatedPermissionService::Call> SimulatedPermissionService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<SimulatedPermissionService::Call> SimulatedPermissionService::prompts() const {
  std::vector<Call> out;
  for (Call& call : calls()) {
    if (is_prompt(call.name)) out.push_back(std::move(call));
  }
  return out;
}

SimulatedPermissionService::Source grants_file(std::string path) {
  return [path = std::move(path)] {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto file = JsonLine::parse(text);
    if (!file.ok()) return Grants{};
    const auto object = file->object();
    if (!object.ok()) return Grants{};
    const auto flag = [&](const char* key) {
      const auto value = (*object)[key].boolean();
      return value.ok() && *value;
    };
    return Grants{flag("screen"), flag("postEvent"), flag("accessibility")};
  };
}

}  // namespace tessavant::computer_use
