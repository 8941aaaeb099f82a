#include "formats/tests/libreoffice.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/panic.h"

extern char** environ;

namespace tessavant::formats::libreoffice {

bool available() {
  return run({"sh", "-c", "command -v soffice >/dev/null"}) == 0;
}

bool required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavant-formats-XXXXXX";
  if (!mkdtemp(pattern.data())) QUOM_PANIC("cannot make a scratch folder");
  path_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path convert(const Scratch& scratch, const std::filesystem::path& input,
                              std::string_view format, const std::filesystem::path& out_dir) {
  return convert(scratch, std::vector<std::filesystem::path>{input}, format, out_dir).front();
}

std::vector<std::filesystem::path> convert(const Scratch& scratch,
                                           const std::vector<std::filesystem::path>& inputs,
                                           std::string_view format,
                                           const std::filesystem::path& out_dir) {
  std::vector<std::string> argv = {
      "soffice",           "-env:UserInstallation=file://" + (scratch.path() / "profile").string(),
      "--headless",        "--convert-to",
      std::string(format), "--outdir",
      out_dir.string()};
  for (const std::filesystem::path& input : inputs) argv.push_back(input.string());
  run(argv, scratch.path() / "soffice.log");
  const std::string extension(format.substr(0, format.find(':')));
  std::vector<std::filesystem::path> outputs;
  for (const std::filesystem::path& input : inputs) {
    const std::filesystem::path out = out_dir / (input.stem().string() + "." + extension);
    outputs.push_back(std::filesystem::exists(out) ? out : std::filesystem::path());
  }
  return outputs;
}

void write_bytes(const std::filesystem::path& path, quom::BytesView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessavant::formats::libreoffice
