// The safe file commit: the only road by which the office host's files reach disk.
//
// A file on disk is never half written: the new bytes go to a temporary file beside the target,
// are synced to the storage medium, and are moved into place by one atomic swap (an existing
// target) or exclusive rename (a new file). A target that changed since the host last opened or
// wrote it is never overwritten, nor is anything found at the target of a new file. When another
// program saves the same file during the swap, its version is moved aside beside the target under
// a name that says so ("Report (changed outside Tessavant).vdoc"), never lost.
//
//   // expected: the target's fingerprint from its open or last save; none for a new file.
//   QUOM_TRY(check(target, expected));                         // refusals come back unwrapped
//   Fingerprint now = QUOM_TRY(write_beside(target, bytes, expected));
//   expected = now;                                            // the target's new fingerprint
//
// Every call is synchronous and blocks the calling thread on file work; `check` and `commit` may
// wait for the background hash of `expected` (see Fingerprint::matches).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "files/file_error.h"
#include "files/file_ops.h"
#include "files/fingerprint.h"
#include "files/names.h"
#include "files/unique_fd.h"

namespace tessavant::files {

// Whether a save to `target` may proceed. With an expected fingerprint the target must still
// match it (else kChangedOutside); without one nothing at all may exist at the path, a dangling
// symbolic link included (else kAlreadyExists).
quom::Result<void, FileError> check(const std::filesystem::path& target,
                                    const std::optional<Fingerprint>& expected);

// Makes the bytes of the fully written and synced temporary file `temp` the target's.
// `expected` is as for `check`; `written_fp` is what `written` gave for `temp`. With an expected
// fingerprint the temporary file is given the target's permission bits and swapped in (replaced
// after a fresh match where the swap is not supported); a new file is renamed exclusively (through
// a placeholder where that is not supported). The temporary file is disposed of on every failure:
// removed, or moved aside by `keep` when it holds another program's version. The target's folder
// is synced at the end, whatever the outcome (failures there are ignored).
// Errors: kChangedOutside, kAlreadyExists, kSavedMeanwhile, or a system error.
quom::Result<void, FileError> commit(const std::filesystem::path& temp,
                                     const std::filesystem::path& target,
                                     const std::optional<Fingerprint>& expected,
                                     const Fingerprint& written_fp,
                                     const FileOps& ops = system_file_ops());

// Moves the file at `from` aside beside `target`, under the first free name of `kept_path`
// (reserved by an exclusive create before the rename), and returns that path.
quom::Result<std::filesystem::path, FileError> keep(const std::filesystem::path& from,
                                                    const std::filesystem::path& target,
                                                    const FileOps& ops = system_file_ops());

// A save's temporary file, written beside its target, synced and hashed, that waits for its
// commit: prepare_beside makes it, commit_prepared moves it into place. The two halves of
// write_beside, so that the writing may run on another thread (it touches nothing but its own
// new file) while the commit stays with the caller. A prepared file that goes, or is discarded,
// without a commit is removed. Move-only; not thread-safe.
class Prepared {
 public:
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&& other) noexcept;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { discard(); }

  const std::filesystem::path& target() const { return target_; }
  // The temporary file; empty once committed or discarded.
  const std::filesystem::path& path() const { return temp_; }
  // The number of bytes written.
  uint64_t size() const { return size_; }
  // Made to replace an existing target (and so private to the owner until the commit).
  bool replaces() const { return replaces_; }

  // Closes and removes the temporary file, ignoring a failure to remove it. Nothing after.
  void discard();

 private:
  friend quom::Result<Prepared, FileError> prepare_beside(const std::filesystem::path&,
                                                          quom::BytesView, bool, const FileOps&);
  friend quom::Result<Fingerprint, FileError> commit_prepared(Prepared,
                                                              const std::optional<Fingerprint>&,
                                                              const FileOps&);
  Prepared(std::filesystem::path target, std::filesystem::path temp, UniqueFd file, bool replaces,
           Fingerprint written, uint64_t size);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd file_;
  bool replaces_ = false;
  Fingerprint written_;
  uint64_t size_ = 0;
};

// The first half of write_beside: writes `bytes` into a fresh temporary file beside the target
// (created exclusively, never through a link; private to the owner when it `replaces` an existing
// target), and syncs and hashes it with `written` (the bytes, not the file read back). A temporary
// file that could not be written or synced is removed. Does not look at the target.
quom::Result<Prepared, FileError> prepare_beside(const std::filesystem::path& target,
                                                 quom::BytesView bytes, bool replaces,
                                                 const FileOps& ops = system_file_ops());

// The second half: commits the prepared file over its target and returns the fingerprint that now
// describes the target. The prepared file is disposed of on every path (see `commit`).
// REQUIRES: check(prepared.target(), expected) succeeded; `prepared` is neither committed nor
// discarded, and replaces() exactly when `expected` is given.
quom::Result<Fingerprint, FileError> commit_prepared(Prepared prepared,
                                                     const std::optional<Fingerprint>& expected,
                                                     const FileOps& ops = system_file_ops());

// The writing steps of a save, after `check`: prepare_beside and then commit_prepared, on the
// calling thread. Returns the fingerprint that now describes the target.
// REQUIRES: check(target, expected) succeeded.
quom::Result<Fingerprint, FileError> write_beside(const std::filesystem::path& target,
                                                  quom::BytesView bytes,
                                                  const std::optional<Fingerprint>& expected,
                                                  const FileOps& ops = system_file_ops());

}  // namespace tessavant::files
