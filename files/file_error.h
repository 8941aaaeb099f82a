// FileError: the one error type of the safe file commit. The host wraps it in its own error chain.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace tessavant::files {

struct FileError {
  enum class Kind {
    kSystem,          // a system call failed; `code` is its error number
    kInvalidPath,     // a path holds a NUL byte, refused before any call (`code` is EINVAL)
    kChangedOutside,  // the target is not the file the host last opened or wrote
    kAlreadyExists,   // something is at the target of a new file
    kSavedMeanwhile,  // another version had to be moved aside during a swap
    kNotRegularFile,  // the path names a folder, a pipe, a device or a socket
    kDigestFailed,    // the SHA-256 computation itself failed
  };

  Kind kind = Kind::kSystem;
  int code = 0;  // the system error number for kSystem and kInvalidPath, else 0
  std::string message;

  // The failure of a system call with error number `code`, worded as the system words it.
  static FileError system(int code);
  // The current errno as a system error.
  static FileError last_system_error();
  static FileError invalid_path();
  // "{target} changed outside Tessavant, so it was not overwritten. ..."
  static FileError changed_outside(const std::filesystem::path& target);
  // "{target} already exists, and Tessavant never overwrites a file with a new one. ..."
  static FileError already_exists(const std::filesystem::path& target);
  // "{target} changed outside Tessavant while it was being saved, and a version saved meanwhile
  // is {kept}. ..."
  static FileError saved_meanwhile(const std::filesystem::path& target,
                                   const std::filesystem::path& kept);

  // "{path} is not a regular file"
  static FileError not_regular_file(const std::filesystem::path& path);
  static FileError digest_failed();

  bool is_system(int errno_value) const { return kind == Kind::kSystem && code == errno_value; }

  friend bool operator==(const FileError&, const FileError&) = default;
};

std::ostream& operator<<(std::ostream& os, const FileError& e);

}  // namespace tessavant::files
