#include "engine/tests/office_suite.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

extern char** environ;

namespace tessavant::engine::office_suite {

namespace fs = std::filesystem;

fs::path convert(const fs::path& scratch, const fs::path& input, const std::string& format) {
  const fs::path out = scratch / format;
  const std::string profile = "-env:UserInstallation=file://" + (scratch / "profile").string();
  std::vector<std::string> args = {"soffice", profile,    "--headless", "--convert-to",
                                   format,    "--outdir", out.string(), input.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "soffice", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "soffice cannot be started";
  if (spawned != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  const fs::path result = out / (input.stem().string() + "." + format);
  EXPECT_TRUE(fs::is_regular_file(result)) << "soffice wrote no " << result;
  return result;
}

}  // namespace tessavant::engine::office_suite
