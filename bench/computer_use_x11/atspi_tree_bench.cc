// "tree" of the GTK probe (both of its windows: about a hundred elements, the 1,000-row view's
// shown rows among them) and of gnome-calculator (GTK 4, whose extents are placed by its X window)
// read over the accessibility bus; items are elements. Starts the applications itself on the
// display DISPLAY names, with the user bus DBUS_SESSION_BUS_ADDRESS names:
//   dbus-run-session -- sh -c 'Xvfb :9 -screen 0 1280x800x24 & sleep 1; DISPLAY=:9 openbox &
//     sleep 1; DISPLAY=:9 atspi_tree_bench'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// Trees of `pid` until the state ends; `menus` as the request gives it.
void walk_trees(benchmark::State& state, pid_t pid, bool menus) {
  X11Connection display;
  X11Accessibility ax(display);
  X11Workspace workspace;
  if (pid == 0 || !display.link().ok()) {
    state.SkipWithError("no application on an X display");
    return;
  }
  int64_t elements = 0;
  for (auto _ : state) {
    auto tree = computer_use::tree(ax, workspace, Target{static_cast<int32_t>(pid)}, menus, 2000);
    if (!tree.ok() || tree->elements.empty()) {
      state.SkipWithError("the tree could not be read");
      return;
    }
    elements += static_cast<int64_t>(tree->elements.size());
  }
  state.SetItemsProcessed(elements);
  state.counters["elements"] =
      benchmark::Counter(static_cast<double>(elements) / static_cast<double>(state.iterations()));
}

void BM_TreeOfTheProbe(benchmark::State& state) {
  const Probe probe;
  walk_trees(state, probe.pid(), state.range(0) != 0);
}
// Wall time: the probe answering is most of it.
BENCHMARK(BM_TreeOfTheProbe)
    ->ArgName("menus")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// gnome-calculator, its output dropped; stopped when destroyed. Ready once its window is on the
// accessibility bus (at most 30 s).
class Calculator {
 public:
  Calculator() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-calculator", nullptr};
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    X11Connection display;
    X11Accessibility ax(display);
    X11Workspace workspace;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ != 0 && std::chrono::steady_clock::now() < deadline) {
      auto tree = computer_use::tree(ax, workspace, Target{static_cast<int32_t>(pid_)}, false, 1);
      if (tree.ok() && !tree->elements.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Calculator() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

void BM_TreeOfTheCalculator(benchmark::State& state) {
  const Calculator calculator;
  walk_trees(state, calculator.pid(), false);
}
BENCHMARK(BM_TreeOfTheCalculator)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::computer_use

BENCHMARK_MAIN();
