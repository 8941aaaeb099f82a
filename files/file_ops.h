// FileOps: the few system operations whose outcome the safe file commit depends on: the swap and
// exclusive renames, the ordinary replacing rename, the full sync, and the exclusive create. Every
// commit function takes them as an argument (the system's by default), so tests can make one fail,
// report "not supported", change files in between, or pause a save at a chosen step.
//
//   FileOps ops = system_file_ops();
//   ops.rename = [](auto&, auto&, RenameFlag) -> quom::Result<bool, FileError> { return false; };
//   commit(temp, target, expected, written_fp, ops);  // now takes the no-swap path
//
// On Linux the renames are renameat2 with RENAME_EXCHANGE or RENAME_NOREPLACE and the full sync is
// fsync; on macOS renamex_np with RENAME_SWAP or RENAME_EXCL and fcntl F_FULLFSYNC.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "files/file_error.h"
#include "files/unique_fd.h"

namespace tessavant::files {

enum class RenameFlag {
  kSwap,       // atomically exchange two existing files
  kExclusive,  // rename, failing when the destination exists
};

struct FileOps {
  using Path = std::filesystem::path;

  // One extended rename: true when done, false when the file system does not support this kind of
  // rename, or the system error.
  std::function<quom::Result<bool, FileError>(const Path& from, const Path& to, RenameFlag flag)>
      rename;
  // The ordinary rename, replacing whatever is at `to`.
  std::function<quom::Result<void, FileError>(const Path& from, const Path& to)> replace;
  // Syncs an open file or folder to the storage medium, retrying while interrupted.
  std::function<quom::Result<void, FileError>(int fd)> full_sync;
  // Creates `path` for writing, failing when anything exists there (EEXIST); permissions read and
  // write for everyone, reduced by the process's file-creation mask.
  std::function<quom::Result<UniqueFd, FileError>(const Path& path)> create_exclusive;
};

// The operations of this machine's file system.
const FileOps& system_file_ops();

// Whether an extended rename's error number means "this file system cannot do that kind of
// rename" rather than a failure.
bool rename_unsupported(int errno_value);

}  // namespace tessavant::files
