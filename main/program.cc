#include "main/program.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/app.h"
#include "main/launcher.h"

namespace tessavant::computer_use {
namespace {

// The kinds of request whose parts are not built yet.
class UnbuiltWorkers final : public Workers {
 public:
  using Void = quom::Result<void, Failure>;
  using Json = quom::Result<nlohmann::json, Failure>;

  Void run_input(const std::vector<Step>&) override { return unbuilt("input"); }
  Void paste(const std::string&) override { return unbuilt("paste"); }
  Json apps() override { return unbuilt("apps"); }
  Json tree(const std::optional<Target>&, bool, int64_t) override { return unbuilt("tree"); }
  Void act(const std::string&, const std::string&, const std::optional<std::string>&,
           const std::optional<std::string>&, const std::optional<std::string>&,
           const std::optional<Selection>&) override {
    return unbuilt("act");
  }
  Void open(const std::string&) override { return unbuilt("open"); }
  Json text_lines(const std::string&) override { return unbuilt("text"); }
  quom::Result<Screenshot, Failure> screenshot(uint32_t, const std::optional<Rect>&, int64_t,
                                               int64_t, const std::vector<uint32_t>&) override {
    return unbuilt("capture");
  }

 private:
  static quom::Err<Failure> unbuilt(std::string_view type) {
    return quom::err(Failure{fmt::format("\"{}\" is not built yet.", type)});
  }
};

}  // namespace

int program_main(int argc, char** argv, Platform& platform) {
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
                         [&platform](App&) { return platform.make_guide(); },
                         [](App&) { return std::make_unique<UnbuiltWorkers>(); }});
  platform.main.post([] { app->did_finish_launching(); });
  platform.main.run();
  return 0;
}

}  // namespace tessavant::computer_use
