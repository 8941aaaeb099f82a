#include "main/linux/runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/unique_fd.h"

extern char** environ;

namespace tessavant::computer_use::linux_os {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

// The file actions of one spawn, destroyed when they go.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The command's standard input and output are /dev/null: inherited, they would be the
// connection to the desktop application. Standard error is the pipe's writing end, which dup2
// keeps open across the exec while both ends themselves are closed there.
int prepare(FileActions& actions, int error_write) {
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0))
    return e;
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0))
    return e;
  return ::posix_spawn_file_actions_adddup2(actions.get(), error_write, 2);
}

}  // namespace

quom::Result<Runner::Finished, std::string> Runner::run(const std::string& path,
                                                        const std::vector<std::string>& arguments) {
  int ends[2];
  // Close-on-exec, so that commands started meanwhile by other requests never hold this pipe open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return quom::err(system_text(errno));
  files::UniqueFd reading(ends[0]);
  files::UniqueFd writing(ends[1]);

  FileActions actions;
  if (int e = prepare(actions, writing.get())) return quom::err(system_text(e));
  std::vector<std::string> strings{path};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  if (int e = ::posix_spawn(&child, path.c_str(), actions.get(), nullptr, argv.data(), environ))
    return quom::err(system_text(e));
  writing.reset();

  // Read to the end before the wait: a command that writes more than the pipe holds would
  // otherwise never end.
  Finished finished;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
    if (n > 0) {
      finished.error_output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return quom::err(system_text(errno));
  }
  finished.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return finished;
}

}  // namespace tessavant::computer_use::linux_os
