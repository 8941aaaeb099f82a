#include "files/tests/test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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

void overwrite_byte(const std::filesystem::path& path, off_t offset, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  QUOM_CHECK(fd >= 0 && ::pwrite(fd, &byte, 1, offset) == 1 && ::close(fd) == 0);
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

Fingerprint fingerprint_with(const Fingerprint& like, std::optional<std::string> digest) {
  Fingerprint fp = like;
  fp.digest = std::make_shared<DigestCell>();
  fp.digest->set(std::move(digest));
  return fp;
}

void wait_until_single_threaded() {
  // Thirty seconds: a loaded machine may let an ending thread wait a while.
  for (int i = 0; i < 6000; ++i) {
    const auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator());
    if (tasks == 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "other threads keep running";
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() {
  ::umask(previous_);
}

}  // namespace tessavant::files::testing
