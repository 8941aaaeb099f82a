#include "main/launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "main/descriptors.h"

extern char** environ;

namespace tessavant::computer_use {
namespace {

constexpr std::string_view kCannotRunAlone =
    "This version of macOS cannot run Tessavant Computer Use on its own.";
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP};

// Written once, before the handlers exist; read by them.
std::atomic<pid_t> child_pid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Only async-signal-safe calls: the child is sent the launcher's signal.
void forward(int signal) {
  const int saved = errno;
  ::kill(child_pid.load(), signal);
  errno = saved;
}

bool has(const std::vector<std::string>& argv, std::string_view flag) {
  return std::find(argv.begin(), argv.end(), flag) != argv.end();
}

}  // namespace

Mode decide_mode(const std::vector<std::string>& argv) {
  const bool serve = has(argv, "--serve");
  if (serve && !has(argv, "--disclaimed")) {
    Launcher launcher;
    if (!argv.empty()) launcher.child_arguments.assign(argv.begin() + 1, argv.end());
    launcher.child_arguments.push_back("--disclaimed");
    return launcher;
  }
  return Application{serve};
}

int run_disclaimed(const std::vector<std::string>& arguments, Process& process, int error_fd) {
  const std::optional<std::string> path = process.executable_path();
  const DisclaimFunction disclaim = path ? process.find_disclaim() : nullptr;
  if (!path || !disclaim) {
    write_line(error_fd, kCannotRunAlone);
    return 1;
  }
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (disclaim(&attributes, 1) != 0) {
    write_line(error_fd, "Tessavant Computer Use could not disclaim Tessavant's responsibility.");
    ::posix_spawnattr_destroy(&attributes);
    return 1;
  }

  std::vector<std::string> strings{*path};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, path->c_str(), nullptr, &attributes, argv.data(), environ);
  if (error != 0) {
    write_line(error_fd,
               std::string("Tessavant Computer Use did not start: ") + std::strerror(error));
    ::posix_spawnattr_destroy(&attributes);
    return 1;
  }

  child_pid.store(child);
  for (int signal : kForwarded) {
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait below sees EINTR and waits again
    ::sigaction(signal, &action, nullptr);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (int signal : kForwarded) ::signal(signal, SIG_IGN);
  ::posix_spawnattr_destroy(&attributes);

  if ((status & 0x7f) != 0) return 128 + (status & 0x7f);
  return (status >> 8) & 0xff;
}

}  // namespace tessavant::computer_use
