#include "files/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "files/internal/posix.h"

namespace tessavant::files {
namespace {

using internal::c_path;
using quom::err;
using quom::Result;

#if defined(__APPLE__)

Result<bool, FileError> system_rename(const FileOps::Path& from, const FileOps::Path& to,
                                      RenameFlag flag) {
  const char* f = QUOM_TRY(c_path(from));
  const char* t = QUOM_TRY(c_path(to));
  if (::renamex_np(f, t, flag == RenameFlag::kSwap ? RENAME_SWAP : RENAME_EXCL) == 0) return true;
  if (rename_unsupported(errno)) return false;
  return err(FileError::last_system_error());
}

int sync_call(int fd) {
  return ::fcntl(fd, F_FULLFSYNC);
}

#else

Result<bool, FileError> system_rename(const FileOps::Path& from, const FileOps::Path& to,
                                      RenameFlag flag) {
  const char* f = QUOM_TRY(c_path(from));
  const char* t = QUOM_TRY(c_path(to));
  const unsigned flags = flag == RenameFlag::kSwap ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, f, AT_FDCWD, t, flags) == 0) return true;
  if (rename_unsupported(errno)) return false;
  return err(FileError::last_system_error());
}

int sync_call(int fd) {
  return ::fsync(fd);
}

#endif

Result<void, FileError> system_replace(const FileOps::Path& from, const FileOps::Path& to) {
  const char* f = QUOM_TRY(c_path(from));
  const char* t = QUOM_TRY(c_path(to));
  if (::rename(f, t) != 0) return err(FileError::last_system_error());
  return {};
}

Result<void, FileError> system_full_sync(int fd) {
  while (sync_call(fd) != 0) {
    if (errno != EINTR) return err(FileError::last_system_error());
  }
  return {};
}

Result<UniqueFd, FileError> system_create_exclusive(const FileOps::Path& path) {
  const char* p = QUOM_TRY(c_path(path));
  const int fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err(FileError::last_system_error());
  return UniqueFd(fd);
}

}  // namespace

const FileOps& system_file_ops() {
  static const FileOps ops{system_rename, system_replace, system_full_sync,
                           system_create_exclusive};
  return ops;
}

bool rename_unsupported(int errno_value) {
  // ENOTSUP and EOPNOTSUPP are one number on Linux and two on macOS.
  return errno_value == EINVAL || errno_value == ENOSYS || errno_value == EOPNOTSUPP ||
         errno_value == ENOTSUP;
}

}  // namespace tessavant::files
