// SimulatedPermissionService: the permissions of a machine that has no privacy settings. What is
// granted comes from a source asked afresh at every preflight; the prompts and the pages opened
// are recorded in order, and reported to an observer.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "main/platform/main_queue.h"
#include "main/platform/permission_service.h"

namespace tessavant::computer_use {

// The three answers of the platform.
struct Grants {
  bool screen = false;
  bool post_event = false;
  bool accessibility = false;
};

class SimulatedPermissionService final : public PermissionService {
 public:
  using Source = std::function<Grants()>;

  // One call of the service: its method's name, and the URL for "open_url".
  struct Call {
    std::string name;
    std::string url;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Told of every prompt and opened page, on the main thread, after it is recorded.
  using Observer = std::function<void(const Call&)>;

  SimulatedPermissionService(MainQueue& main, Source source, Observer observer = nullptr);

  bool screen_preflight() override;
  bool post_event_preflight() override;
  bool accessibility_trusted() override;

  // These check that they run on the main thread.
  void request_post_event() override;
  void request_screen() override;
  void accessibility_trusted_with_prompt() override;
  bool application_active() override;
  void open_url(const std::string& url) override;

  void set_active(bool active);
  // Every call so far, preflights included, in order.
  std::vector<Call> calls() const;
  // The prompts and opened pages only.
  std::vector<Call> prompts() const;

 private:
  Grants ask(const char* call);
  void record(Call call, bool observed);

  MainQueue& main_;
  const Source source_;
  const Observer observer_;
  mutable std::mutex mutex_;
  bool active_ = true;
  std::vector<Call> calls_;
};

// A source of grants that reads the JSON file `path` ({"screen", "postEvent", "accessibility"},
// each a boolean) at every call. A file that is absent, unreadable or malformed grants nothing; a
// key that is missing or not true grants nothing.
SimulatedPermissionService::Source grants_file(std::string path);

}  // namespace tessavant::computer_use
