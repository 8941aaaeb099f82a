#include "main/program.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/accessibility/act.h"
#include "main/accessibility/apps.h"
#include "main/accessibility/records.h"
#include "main/accessibility/tree.h"
#include "main/app.h"
#include "main/capture.h"
#include "main/guide.h"
#include "main/input.h"
#include "main/launcher.h"
#include "main/open.h"
#include "main/text_recognition.h"

namespace tessavant::computer_use {
namespace {

// The parts that do each kind of request, on the platform.
class ProgramWorkers final : public Workers {
 public:
  using Void = quom::Result<void, Failure>;
  using Json = quom::Result<nlohmann::json, Failure>;

  explicit ProgramWorkers(Platform& platform)
      : platform_(platform),
        input_(input_state_, platform.events, platform.pasteboard, platform.clock,
               platform.paste_modifier),
        capture_(platform.screens, platform.image_codec),
        text_recognition_(platform.text_recognizer) {}

  Void run_input(const std::vector<Step>& steps) override { return input_.run(steps); }
  Void paste(const std::string& text) override { return input_.paste(text); }
  Json apps() override {
    return to_json(computer_use::apps(platform_.accessibility, platform_.workspace));
  }
  Json tree(const std::optional<Target>& app, bool menus, int64_t limit) override {
    const Tree walked = QUOM_TRY(
        computer_use::tree(platform_.accessibility, platform_.workspace, app, menus, limit));
    return to_json(walked);
  }
  Void act(const std::string& ref, const std::string& action,
           const std::optional<std::string>& role, const std::optional<std::string>& name,
           const std::optional<std::string>& value,
           const std::optional<Selection>& selection) override {
    return computer_use::act(platform_.accessibility, platform_.workspace,
                             Action{ref, action, role, name, value, selection});
  }
  Void open(const std::string& target) override {
    return native::open(platform_.runner, platform_.open_command, target);
  }
  Json text_lines(const std::string& png) override { return text_recognition_.lines(png); }
  quom::Result<Screenshot, Failure> screenshot(uint32_t display, const std::optional<Rect>& region,
                                               int64_t width, int64_t height,
                                               const std::vector<uint32_t>& exclude) override {
    return capture_.screenshot(display, region, width, height, exclude);
  }

 private:
  Platform& platform_;
  InputState input_state_;
  Input input_;
  Capture capture_;
  TextRecognition text_recognition_;
};

}  // namespace

int program_main(int argc, char** argv, Platform& platform, WorkersWrapper wrap) {
  const Mode mode = decide_mode(std::vector<std::string>(argv, argv + argc));
  if (const auto* launcher = std::get_if<Launcher>(&mode)) {
    return run_disclaimed(launcher->child_arguments, platform.process, STDERR_FILENO);
  }
  // A peer that has gone must not end the app in the middle of a paste or an input sequence;
  // replies to it are dropped.
  ::signal(SIGPIPE, SIG_IGN);
  // Kept for the life of the process: detached request threads may still use it as it ends.
  static App* const app =
      new App(std::get<Application>(mode).serving,
              App::Parts{platform.main, platform.permissions, platform.signing, Descriptors{},
                         [](int status) { std::exit(status); },
                         [&platform](App& app) {
                           return std::make_unique<Guide>(platform.guide_host, app.main(),
                                                          platform.clock, app.permissions(),
                                                          [&app] { app.quit_when_idle(); });
                         },
                         [&platform, wrap](App&) -> std::unique_ptr<Workers> {
                           auto workers = std::make_unique<ProgramWorkers>(platform);
                           if (wrap) return wrap(std::move(workers));
                           return workers;
                         }});
  platform.main.post([] { app->did_finish_launching(); });
  platform.main.run();
  return 0;
}

}  // namespace tessavant::computer_use
