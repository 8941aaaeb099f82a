#include "files/file_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "files/names.h"

namespace tessavant::files {

FileError FileError::system(int code) {
  return {Kind::kSystem, code, std::strerror(code)};
}

FileError FileError::last_system_error() {
  return system(errno);
}

FileError FileError::invalid_path() {
  return {Kind::kInvalidPath, EINVAL, "the path holds a NUL byte"};
}

FileError FileError::changed_outside(const std::filesystem::path& target) {
  return {Kind::kChangedOutside, 0,
          fmt::format("{} changed outside Tessavant, so it was not overwritten. Your edits stay "
                      "open here; save a copy to keep them.",
                      display(target))};
}

FileError FileError::already_exists(const std::filesystem::path& target) {
  return {Kind::kAlreadyExists, 0,
          fmt::format("{} already exists, and Tessavant never overwrites a file with a new one. "
                      "Choose a new name.",
                      display(target))};
}

FileError FileError::saved_meanwhile(const std::filesystem::path& target,
                                     const std::filesystem::path& kept) {
  return {Kind::kSavedMeanwhile, 0,
          fmt::format("{} changed outside Tessavant while it was being saved, and a version saved "
                      "meanwhile is {}. Your edits stay open here; save a copy to keep them.",
                      display(target), display(kept))};
}

FileError FileError::not_regular_file(const std::filesystem::path& path) {
  return {Kind::kNotRegularFile, 0, fmt::format("{} is not a regular file", display(path))};
}

FileError FileError::digest_failed() {
  return {Kind::kDigestFailed, 0, "the SHA-256 digest could not be computed"};
}

std::ostream& operator<<(std::ostream& os, const FileError& e) {
  return os << "FileError{kind " << static_cast<int>(e.kind) << ", code " << e.code << ", \""
            << e.message << "\"}";
}

}  // namespace tessavant::files
