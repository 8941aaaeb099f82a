// Helpers for the files module's tests: a private folder per test and small file utilities.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/fingerprint.h"

namespace tessavant::files::testing {

// A fresh, empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// Creates or truncates the file and writes `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes one byte at `offset` of an existing file, in place: no truncation, no new file.
void overwrite_byte(const std::filesystem::path& path, off_t offset, char byte);
void set_mtime(const std::filesystem::path& path, int64_t seconds, long nanoseconds);
mode_t mode_of(const std::filesystem::path& path);

// The fingerprint of an existing file, with its background hash finished.
Fingerprint fingerprint_of(const std::filesystem::path& path);
// The size and times of `like`, with the given digest cell value already set.
Fingerprint fingerprint_with(const Fingerprint& like, std::optional<std::string> digest);

// A child forked while another thread holds a lock (an earlier test's hashing thread, ending) would
// inherit that lock taken, so tests fork only once this process runs a single thread.
void wait_until_single_threaded();

// Sets the process's file-creation mask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();

 private:
  mode_t previous_;
};

}  // namespace tessavant::files::testing
