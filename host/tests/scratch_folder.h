// Files for the host's tests: a fresh canonical folder per test, and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessavant::host::testing {

// A new empty folder named after the running test, canonical (so that it equals what
// documents::absolute makes of paths inside it), removed with its contents at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// Creates or truncates the file and writes `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessavant::host::testing
