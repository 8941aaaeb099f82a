// Fingerprint: what the host knows about a file's content as it last opened or wrote it, and the
// reads that take and compare fingerprints.
//
//   auto fp = QUOM_TRY(Fingerprint::read(path));   // at open; the digest is hashed in background
//   ...
//   bool same = QUOM_TRY(fp->matches(path));       // before a save: still the same content?
//
// A match first compares size and modification time, which costs one status read; only when the
// time differs is the file hashed again, and then the caller may wait for the background hash.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

struct Fingerprint {
  uint64_t size = 0;
  std::optional<FileTime> modified;
  // SHA-256 of the content as 64 lower-case hex digits. Copies of a fingerprint share the cell; a
  // fingerprint without a cell counts as one whose hashing failed.
  std::shared_ptr<DigestCell> digest;

  // The fingerprint of the file now at `path`, or none when nothing exists there. The digest is
  // computed by one detached thread from the file opened here, so it is the content at the time of
  // this call even if the path is replaced meanwhile; the call returns without waiting for it.
  static quom::Result<std::optional<Fingerprint>, FileError> read(
      const std::filesystem::path& path);

  // Whether the file now at `path` still has the fingerprinted content: false when it is missing
  // or has another size; true when its modification time equals `modified` (both absent counts as
  // equal); otherwise hashes the file and compares with the digest, waiting for the background hash
  // if it is still running. A cell holding no digest never matches.
  quom::Result<bool, FileError> matches(const std::filesystem::path& path) const;
};

// Syncs the fully written file at `path` to the storage medium and returns its fingerprint with the
// digest already computed, in this thread. The file must exist; it is not created.
quom::Result<Fingerprint, FileError> written(const std::filesystem::path& path,
                                             const FileOps& ops = system_file_ops());

// The file at `path` opened for reading, or none when the path does not exist.
quom::Result<std::optional<UniqueFd>, FileError> open_existing(const std::filesystem::path& path);

// The SHA-256 of the bytes from the file's current position to its end, as 64 lower-case hex
// digits, read 64 KiB at a time. The file is closed afterwards.
quom::Result<std::string, FileError> hash(UniqueFd file);

}  // namespace tessavant::files
