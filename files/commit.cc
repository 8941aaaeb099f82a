#include "files/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/panic.h"
#include "files/internal/posix.h"

namespace tessavant::files {
namespace {

using internal::c_path;
using internal::remove_quietly;
using quom::err;
using quom::Result;
using Path = std::filesystem::path;

// A saved file keeps the permission bits of the file it replaces, so a private document stays
// private. A target that cannot be read here is left to the swap, which then finds it gone.
Result<void, FileError> take_permissions(const Path& temp, const Path& target) {
  const char* t = QUOM_TRY(c_path(target));
  struct stat st;
  if (::stat(t, &st) != 0) return {};
  const char* p = QUOM_TRY(c_path(temp));
  if (::chmod(p, st.st_mode & 0777) != 0) return err(FileError::last_system_error());
  return {};
}

// Without a swap: replace the target only while it still matches.
Result<void, FileError> replace_if_unchanged(const Path& temp, const Path& target,
                                             const Fingerprint& expected, const FileOps& ops) {
  auto same = expected.matches(target);
  Result<void, FileError> outcome;
  if (!same.ok()) {
    outcome = err(std::move(same).error());
  } else if (!*same) {
    outcome = err(FileError::changed_outside(target));
  } else {
    outcome = ops.replace(temp, target);
  }
  if (!outcome.ok()) remove_quietly(temp);
  return outcome;
}

Result<void, FileError> commit_over(const Path& temp, const Path& target,
                                    const Fingerprint& expected, const Fingerprint& written_fp,
                                    const FileOps& ops) {
  if (auto kept = take_permissions(temp, target); !kept.ok()) {
    remove_quietly(temp);
    return kept;
  }
  auto swapped = ops.rename(temp, target, RenameFlag::kSwap);
  if (!swapped.ok() && !swapped.error().is_system(ENOENT)) {
    remove_quietly(temp);
    return err(std::move(swapped).error());
  }
  if (!swapped.ok() || !*swapped) return replace_if_unchanged(temp, target, expected, ops);

  // The target holds our bytes; `temp` holds the file we replaced. Was it the one we knew?
  if (auto same = expected.matches(temp); same.ok() && *same) {
    remove_quietly(temp);
    return {};
  }
  // Someone saved in between: give their version its place back.
  if (auto back = ops.rename(temp, target, RenameFlag::kSwap); back.ok() && *back) {
    if (auto ours = written_fp.matches(temp); ours.ok() && *ours) {
      remove_quietly(temp);
      return err(FileError::changed_outside(target));
    }
  }
  // Either the swap back failed (the target holds our bytes and `temp` the other version), or
  // `temp` holds yet another version: either way `temp` is someone's work, so it is kept.
  const Path kept = QUOM_TRY(keep(temp, target, ops));
  return err(FileError::saved_meanwhile(target, kept));
}

Result<void, FileError> commit_new(const Path& temp, const Path& target, const FileOps& ops) {
  auto renamed = ops.rename(temp, target, RenameFlag::kExclusive);
  if (renamed.ok() && *renamed) return {};
  FileError failure;
  if (!renamed.ok()) {
    failure = std::move(renamed).error();
  } else if (auto placeholder = ops.create_exclusive(target); !placeholder.ok()) {
    failure = std::move(placeholder).error();
  } else if (auto moved = ops.replace(temp, target); !moved.ok()) {
    remove_quietly(target);  // our own empty placeholder
    failure = std::move(moved).error();
  } else {
    return {};
  }
  remove_quietly(temp);
  if (failure.is_system(EEXIST)) return err(FileError::already_exists(target));
  return err(std::move(failure));
}

// Makes the rename durable; nothing can be done about a failure here, so it is ignored.
void sync_folder(const Path& target, const FileOps& ops) {
  const Path folder = target.parent_path();
  if (folder.empty()) return;
  auto p = c_path(folder);
  if (!p.ok()) return;
  UniqueFd fd(::open(*p, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)ops.full_sync(fd.get());
}

// Writes `bytes` from the start of the empty file in pieces. The file's blocks are reserved first,
// all at once, rather than page by page as the copy reaches them, and the system is asked after
// each piece to start writing it to the storage medium without waiting: the medium takes in one
// piece while the next is copied, and the full sync after has less left to wait for. Both are only
// a head start (the size stays that of the bytes written, and the sync still decides), so their
// failures are ignored.
Result<void, FileError> write_all(int fd, quom::BytesView bytes) {
  constexpr size_t kPiece = size_t{1} << 20;
  [[maybe_unused]] off_t started = 0;
#if defined(__linux__)
  if (!bytes.empty()) {
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
  }
#endif
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FileError::last_system_error());
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
#if defined(__linux__)
    (void)::sync_file_range(fd, started, n, SYNC_FILE_RANGE_WRITE);
    started += n;
#endif
  }
  return {};
}

}  // namespace

Result<void, FileError> check(const Path& target, const std::optional<Fingerprint>& expected) {
  if (expected) {
    if (!QUOM_TRY(expected->matches(target))) return err(FileError::changed_outside(target));
    return {};
  }
  struct stat st;
  auto p = c_path(target);
  if (p.ok() && ::lstat(*p, &st) == 0) return err(FileError::already_exists(target));
  return {};
}

Result<void, FileError> commit(const Path& temp, const Path& target,
                               const std::optional<Fingerprint>& expected,
                               const Fingerprint& written_fp, const FileOps& ops) {
  auto outcome = expected ? commit_over(temp, target, *expected, written_fp, ops)
                          : commit_new(temp, target, ops);
  sync_folder(target, ops);
  return outcome;
}

Result<Path, FileError> keep(const Path& from, const Path& target, const FileOps& ops) {
  for (uint64_t n = 1;; ++n) {
    const Path candidate = kept_path(target, n);
    auto reserved = ops.create_exclusive(candidate);
    if (!reserved.ok()) {
      if (reserved.error().is_system(EEXIST)) continue;
      return err(std::move(reserved).error());
    }
    if (auto moved = ops.replace(from, candidate); !moved.ok()) {
      remove_quietly(candidate);  // the empty file that reserved the name
      return err(std::move(moved).error());
    }
    return candidate;
  }
}

Prepared::Prepared(Path target, Path temp, UniqueFd file, bool replaces, Fingerprint written,
                   uint64_t size)
    : target_(std::move(target)),
      temp_(std::move(temp)),
      file_(std::move(file)),
      replaces_(replaces),
      written_(std::move(written)),
      size_(size) {}

Prepared::Prepared(Prepared&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, Path())),
      file_(std::move(other.file_)),
      replaces_(other.replaces_),
      written_(std::move(other.written_)),
      size_(other.size_) {}

Prepared& Prepared::operator=(Prepared&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, Path());
    file_ = std::move(other.file_);
    replaces_ = other.replaces_;
    written_ = std::move(other.written_);
    size_ = other.size_;
  }
  return *this;
}

void Prepared::discard() {
  file_.reset();
  if (temp_.empty()) return;
  remove_quietly(temp_);
  temp_.clear();
}

Result<Prepared, FileError> prepare_beside(const Path& target, quom::BytesView bytes, bool replaces,
                                           const FileOps& ops) {
  Path temp = beside(target);
  const char* p = QUOM_TRY(c_path(temp));
  // A replacement starts private and gets the target's permissions just before the swap, so its
  // bytes are never readable by more people than the target's. Exclusive and not following a
  // link, so a name planted beside the target is never written through.
  UniqueFd file(
      ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666));
  if (!file.valid()) return err(FileError::last_system_error());
  auto synced = written(file.get(), bytes, ops, [&] { return write_all(file.get(), bytes); });
  if (!synced.ok()) {
    file.reset();
    remove_quietly(temp);
    return err(std::move(synced).error());
  }
  return Prepared(target, std::move(temp), std::move(file), replaces, *std::move(synced),
                  bytes.size());
}

Result<Fingerprint, FileError> commit_prepared(Prepared prepared,
                                               const std::optional<Fingerprint>& expected,
                                               const FileOps& ops) {
  QUOM_CHECK(!prepared.temp_.empty() && prepared.replaces_ == expected.has_value());
  // From here on the commit disposes of the temporary file, whatever the outcome.
  const Path temp = std::exchange(prepared.temp_, Path());
  QUOM_TRY(commit(temp, prepared.target_, expected, prepared.written_, ops));
  // The file still open here is now the target; the commit's permission change and rename moved
  // its status-change time, which the next save compares.
  prepared.written_.renew_status_changed(prepared.file_.get());
  return std::move(prepared.written_);
}

Result<Fingerprint, FileError> write_beside(const Path& target, quom::BytesView bytes,
                                            const std::optional<Fingerprint>& expected,
                                            const FileOps& ops) {
  Prepared prepared = QUOM_TRY(prepare_beside(target, bytes, expected.has_value(), ops));
  return commit_prepared(std::move(prepared), expected, ops);
}

}  // namespace tessavant::files
