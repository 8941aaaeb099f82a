// Helpers shared by the files module's system calls; not part of its interface.
#pragma once

#include <unistd.h>

#include <filesystem>

#include "base/result.h"
#include "files/file_error.h"

namespace tessavant::files::internal {

// The path for a system call. A path holding a NUL byte would be cut short by the call, so it is
// refused before. The pointer lives as long as `path`.
inline quom::Result<const char*, FileError> c_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return quom::err(FileError::invalid_path());
  return path.c_str();
}

// Removes a file, ignoring every failure (used where the commit tidies up after itself).
inline void remove_quietly(const std::filesystem::path& path) {
  if (auto p = c_path(path); p.ok()) ::unlink(*p);
}

}  // namespace tessavant::files::internal
