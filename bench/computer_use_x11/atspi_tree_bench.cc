// "tree" of the GTK probe (both of its windows: about a hundred elements, the 1,000-row view's
// shown rows among them) read over the accessibility bus; items are elements. Starts the probe
// itself on the display DISPLAY names, with the user bus DBUS_SESSION_BUS_ADDRESS names:
//   dbus-run-session -- sh -c 'Xvfb :9 -screen 0 1280x800x24 & sleep 1; DISPLAY=:9 openbox &
//     sleep 1; DISPLAY=:9 atspi_tree_bench'
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "main/accessibility/tree.h"
#include "main/x11/atspi.h"
#include "main/x11/connection.h"
#include "main/x11/workspace.h"

extern char** environ;

namespace tessavant::computer_use {
namespace {

// The probe with both windows shown; stopped when destroyed.
class Probe {
 public:
  Probe() {
    // Its input held open: it ends when that ends.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"/usr/bin/python3", TESSAVANT_GTK_PROBE, "--extras", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
    // Ready once both windows said so.
    char line[4096];
    for (int shown = 0; pid_ != 0 && shown < 2 && std::fgets(line, sizeof line, output_);) {
      const std::string said = line;
      shown += said.find("\"ready\"") != std::string::npos ||
               said.find("\"extras\"") != std::string::npos;
    }
  }
  ~Probe() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
    if (input_ >= 0) ::close(input_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  std::FILE* output_ = nullptr;
};

void BM_TreeOfTheProbe(benchmark::State& state) {
  const Probe probe;
  X11Connection display;
  X11Accessibility ax(display);
  X11Workspace workspace;
  if (probe.pid() == 0 || !display.link().ok()) {
    state.SkipWithError("no probe on an X display");
    return;
  }
  int64_t elements = 0;
  for (auto _ : state) {
    auto tree = computer_use::tree(ax, workspace, Target{static_cast<int32_t>(probe.pid())},
                                   state.range(0) != 0, 2000);
    if (!tree.ok() || tree->elements.empty()) {
      state.SkipWithError("the probe's tree could not be read");
      return;
    }
    elements += static_cast<int64_t>(tree->elements.size());
  }
  state.SetItemsProcessed(elements);
  state.counters["elements"] =
      benchmark::Counter(static_cast<double>(elements) / static_cast<double>(state.iterations()));
}
// Wall time: the probe answering is most of it.
BENCHMARK(BM_TreeOfTheProbe)
    ->ArgName("menus")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::computer_use

BENCHMARK_MAIN();
