#include "main/tests/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/panic.h"

namespace tessavant::computer_use::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "computer-use-XXXXXX").string();
  QUOM_CHECK(mkdtemp(pattern.data()) != nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::path(std::string_view name) const {
  return (std::filesystem::path(path_) / name).string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  QUOM_CHECK(out.good());
}

}  // namespace tessavant::computer_use::testing
