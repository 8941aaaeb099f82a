// Fingerprint: what the host knows about a file's content as it last opened or wrote it, and the
// reads that take and compare fingerprints.
//
//   auto fp = QUOM_TRY(Fingerprint::read(path));   // at open; the digest is hashed in background
//   ...
//   bool same = QUOM_TRY(fp->matches(path));       // before a save: still the same content?
//
// A match first compares size, modification time and status-change time, which costs one status
// read; only when a time differs is the file hashed again, and then the caller may wait for the
// background hash. Only regular files are fingerprinted: a folder, pipe, device or socket at the
// path is refused at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/function_ref.h"
#include "base/result.h"
#include "files/file_error.h"
#include "files/file_ops.h"
#include "files/unique_fd.h"

namespace tessavant::files {

// A file's last-modification time.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;  // 0 to 999,999,999
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// The time a file status reports, or none when it is not a valid time: nanoseconds between
// -999,999,999 and -1 are first carried into the seconds; anything then outside 0 to 999,999,999
// is invalid.
std::optional<FileTime> file_time(int64_t seconds, int64_t nanoseconds);

// A write-once cell for a digest, shared by reference counting between a fingerprint, its clones
// and the thread hashing it. Thread-safe; the value set is published to every waiter.
class DigestCell {
 public:
  // Sets the cell: a digest, or none when hashing failed. Returns false (and changes nothing) when
  // it was set already.
  bool set(std::optional<std::string> digest);
  // Blocks until the cell is set, then returns its value, which never changes afterwards.
  const std::optional<std::string>& wait() const;
  bool is_set() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable set_cv_;
  bool set_ = false;
  std::optional<std::string> digest_;
};

// A regular file opened for reading, with the status read from the open file: what an open
// request needs to refuse a file before reading it, and to fingerprint it afterwards.
struct OpenedFile {
  UniqueFd file;
  uint64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<FileTime> status_changed;
};

// The regular file at `path` opened for reading with its status, or none when the path does not
// exist. Never waits for a pipe's writer. Errors: kNotRegularFile for a folder, pipe, device or
// socket; a system error.
quom::Result<std::optional<OpenedFile>, FileError> open_with_status(
    const std::filesystem::path& path);

struct Fingerprint {
  uint64_t size = 0;
  std::optional<FileTime> modified;
  // The status-change time from the same status. A change written in place that puts the old
  // modification time back still moves it, so the quick comparison needs both times.
  std::optional<FileTime> status_changed;
  // SHA-256 of the content as 64 lower-case hex digits. Copies of a fingerprint share the cell; a
  // fingerprint without a cell counts as one whose hashing failed.
  std::shared_ptr<DigestCell> digest;

  // The fingerprint of the file now at `path`, or none when nothing exists there: take() of
  // open_with_status(path). Errors as for open_with_status.
  static quom::Result<std::optional<Fingerprint>, FileError> read(
      const std::filesystem::path& path);

  // The fingerprint of `opened` with the status it was opened with, returned at once. The digest
  // is hashed from the file's start through the descriptor, on the process's HashQueue (a few
  // threads at most; later fingerprints wait their turn), so it is the content the path held when
  // it was opened even if the path is replaced meanwhile. When the file's status has moved by the
  // time it is hashed (someone wrote to it in place), the cell gets no digest, so a later match
  // relies on size and times alone. The caller may read the file first: the hash starts over from
  // its start.
  static Fingerprint take(OpenedFile opened);

  // Whether the file now at `path` still has the fingerprinted content: false when it is missing
  // or has another size; true when both its times equal `modified` and `status_changed` (both
  // absent counts as equal); otherwise hashes the file and compares with the digest, waiting for
  // the background hash if it is still running. A cell holding no digest never matches, nor does a
  // file whose status moves while it is hashed. Errors as for `read`.
  quom::Result<bool, FileError> matches(const std::filesystem::path& path) const;

  // Renaming a file or changing its permissions moves only its status-change time. After such a
  // step on the fingerprinted file, takes that time from `fd`, open on the same file, as long as
  // its size and modification time are still the fingerprint's; otherwise keeps the old one, so
  // the next match hashes.
  void renew_status_changed(int fd);
};

// Syncs the fully written file at `path` to the storage medium and returns its fingerprint with the
// digest already computed, in this thread. The file must exist and be a regular file; it is not
// created.
quom::Result<Fingerprint, FileError> written(const std::filesystem::path& path,
                                             const FileOps& ops = system_file_ops());
// The same for the file open for writing on `fd`, into which exactly `bytes` were just written from
// its start. The digest is that of `bytes`, computed in this thread while the storage medium takes
// them in; the file is not read back. A file whose size after the sync is not that of `bytes` was
// written to by someone else as well: its fingerprint gets no digest, so that it never matches a
// file by content.
quom::Result<Fingerprint, FileError> written(int fd, quom::BytesView bytes,
                                             const FileOps& ops = system_file_ops());
// written(fd, bytes, ops) for an empty file that `write` fills with exactly `bytes`, starting its
// writeback as it sees fit: a large file's digest is computed on another thread while `write` and
// the sync run, and is set before this returns. A failure of `write` comes first, then a failed
// digest, then a failed sync.
quom::Result<Fingerprint, FileError> written(
    int fd, quom::BytesView bytes, const FileOps& ops,
    quom::FunctionRef<quom::Result<void, FileError>()> write);

// The file at `path` opened for reading, or none when the path does not exist: open_with_status
// without the status.
quom::Result<std::optional<UniqueFd>, FileError> open_existing(const std::filesystem::path& path);

// The SHA-256 of the bytes from the file's current position to its end, as 64 lower-case hex
// digits, read 64 KiB at a time. The file is closed afterwards. Errors: a failed read, or
// kDigestFailed.
quom::Result<std::string, FileError> hash(UniqueFd file);

}  // namespace tessavant::files
