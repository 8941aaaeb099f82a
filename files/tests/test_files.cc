#include "files/tests/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tessavant::files::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "files-XXXXXX").string();
  QUOM_CHECK(::mkdtemp(pattern.data()) != nullptr);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  QUOM_CHECK(in.good());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  QUOM_CHECK(out.good());
}

void set_mtime(const std::filesystem::path& path, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  QUOM_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st;
  QUOM_CHECK(::stat(path.c_str(), &st) == 0);
  return st.st_mode & 07777;
}

Fingerprint fingerprint_of(const std::filesystem::path& path) {
  auto read = Fingerprint::read(path);
  QUOM_CHECK(read.ok() && read->has_value());
  Fingerprint fp = **read;
  fp.digest->wait();
  return fp;
}

Fingerprint fingerprint_with(uint64_t size, std::optional<FileTime> modified,
                             std::optional<std::string> digest) {
  auto cell = std::make_shared<DigestCell>();
  cell->set(std::move(digest));
  return Fingerprint{size, modified, std::move(cell)};
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() {
  ::umask(previous_);
}

}  // namespace tessavant::files::testing
