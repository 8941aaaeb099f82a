// Recording doubles of the guide and the workers.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/guide_control.h"
#include "main/platform/main_queue.h"
#include "main/workers.h"

namespace tessavant::computer_use::testing {

// Notes each call, and " off the main thread" when it ran elsewhere.
class RecordingGuide final : public GuideControl {
 public:
  explicit RecordingGuide(MainQueue& main) : main_(main) {}
  void show(bool quit_on_close) override;
  void offer() override;

  std::vector<std::string> calls;

 private:
  std::string where() const;
  MainQueue& main_;
};

// Notes each call with its arguments ("tree(pid 123, false, 2000)", "-" for what is absent) and
// answers with fixed results, or with `fail_with`.
class RecordingWorkers final : public Workers {
 public:
  using Void = quom::Result<void, Failure>;
  using Json = quom::Result<nlohmann::json, Failure>;

  Void run_input(const std::vector<Step>& steps) override;
  Void paste(const std::string& text) override;
  // [{"name":"Finder"}]
  Json apps() override;
  // {"elements":[],"truncated":false}
  Json tree(const std::optional<Target>& app, bool menus, int64_t limit) override;
  Void act(const std::string& ref, const std::string& action,
           const std::optional<std::string>& role, const std::optional<std::string>& name,
           const std::optional<std::string>& value,
           const std::optional<Selection>& selection) override;
  Void open(const std::string& target) override;
  // [{"text":"Invoices"}]
  Json text_lines(const std::string& png) override;
  // Bytes 01 02 03, 3 × 2.
  quom::Result<Screenshot, Failure> screenshot(uint32_t display, const std::optional<Rect>& region,
                                               int64_t width, int64_t height,
                                               const std::vector<uint32_t>& exclude) override;

  std::optional<Failure> fail_with;
  std::vector<std::string> calls;

 private:
  Void note(std::string call);
  std::mutex mutex_;
};

}  // namespace tessavant::computer_use::testing
