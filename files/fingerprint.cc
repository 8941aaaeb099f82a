#include "files/fingerprint.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/bytes.h"
#include "base/parallel.h"
#include "files/hash_queue.h"
#include "files/internal/posix.h"

namespace tessavant::files {
namespace {

using internal::c_path;
using quom::err;
using quom::Result;

constexpr size_t kHashBufferSize = 64 * 1024;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// OpenSSL frees its state from an exit handler, while a detached hashing thread may still be inside
// a digest. Told before its first use, it leaves that state to the end of the process instead.
[[maybe_unused]] const bool kCryptoOutlivesExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct Status {
  uint64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<FileTime> status_changed;
  friend bool operator==(const Status&, const Status&) = default;
};

Status status_from(const struct stat& st) {
#if defined(__APPLE__)
  const timespec& mtime = st.st_mtimespec;
  const timespec& ctime = st.st_ctimespec;
#else
  const timespec& mtime = st.st_mtim;
  const timespec& ctime = st.st_ctim;
#endif
  return Status{static_cast<uint64_t>(st.st_size), file_time(mtime.tv_sec, mtime.tv_nsec),
                file_time(ctime.tv_sec, ctime.tv_nsec)};
}

Result<Status, FileError> status_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FileError::last_system_error());
  return status_from(st);
}

Status status_at_opening(const OpenedFile& opened) {
  return Status{opened.size, opened.modified, opened.status_changed};
}

// The regular file at `path`, opened with `access`, and its status. The open never waits (a FIFO
// would wait for a writer for ever, under the documents lock) and never takes a terminal as the
// controlling one; anything but a regular file is refused.
Result<OpenedFile, FileError> open_regular(const std::filesystem::path& path, int access) {
  const char* p = QUOM_TRY(c_path(path));
  UniqueFd file(::open(p, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    const int code = errno;
    struct stat st;
    // A folder cannot be opened for writing, nor a socket at all.
    if ((code == EISDIR || code == ENXIO) && ::stat(p, &st) == 0 && !S_ISREG(st.st_mode)) {
      return err(FileError::not_regular_file(path));
    }
    return err(FileError::system(code));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return err(FileError::last_system_error());
  if (!S_ISREG(st.st_mode)) return err(FileError::not_regular_file(path));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return err(FileError::last_system_error());
  }
  const Status status = status_from(st);
  return OpenedFile{std::move(file), status.size, status.modified, status.status_changed};
}

// SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  // The digest as 64 lower-case hex digits.
  Result<std::string, FileError> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 32) {
      return err(FileError::digest_failed());
    }
    return quom::to_hex(quom::BytesView(digest, length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

// SHA-256 of everything from the descriptor's position to the end.
Result<std::string, FileError> hash_fd(int fd) {
  Sha256 sha;
  std::vector<unsigned char> buffer(kHashBufferSize, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FileError::last_system_error());
    }
    sha.update(buffer.data(), static_cast<size_t>(n));
  }
  return sha.finish();
}

// Asks the system to start writing the file's pages to the storage medium without waiting, so
// that the full sync after it has less left to wait for. Only a head start: the sync still
// decides, so a failure here is ignored.
void start_writeback([[maybe_unused]] int fd) {
#if defined(__linux__)
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// The digest of the open file, or none when its status moved while it was read: someone wrote to
// it meanwhile, and the bytes read may be no version of the file at all.
Result<std::optional<std::string>, FileError> steady_digest(const OpenedFile& opened) {
  std::string digest = QUOM_TRY(hash_fd(opened.file.get()));
  if (QUOM_TRY(status_of(opened.file.get())) != status_at_opening(opened)) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(digest));
}

// What the background hashing of Fingerprint::take owns.
struct HashJob {
  OpenedFile opened;
  std::shared_ptr<DigestCell> cell;

  void run() {
    std::optional<std::string> digest;
    if (::lseek(opened.file.get(), 0, SEEK_SET) == 0) {
      auto hashed = steady_digest(opened);
      if (hashed.ok()) digest = *std::move(hashed);
    }
    opened.file.reset();
    cell->set(std::move(digest));
  }
};

}  // namespace

std::optional<FileTime> file_time(int64_t seconds, int64_t nanoseconds) {
  if (nanoseconds < 0 && nanoseconds > -kNanosPerSecond) {
    seconds -= 1;
    nanoseconds += kNanosPerSecond;
  }
  if (nanoseconds < 0 || nanoseconds >= kNanosPerSecond) return std::nullopt;
  return FileTime{seconds, static_cast<uint32_t>(nanoseconds)};
}

bool DigestCell::set(std::optional<std::string> digest) {
  {
    std::lock_guard lock(mu_);
    if (set_) return false;
    digest_ = std::move(digest);
    set_ = true;
  }
  set_cv_.notify_all();
  return true;
}

const std::optional<std::string>& DigestCell::wait() const {
  std::unique_lock lock(mu_);
  set_cv_.wait(lock, [this] { return set_; });
  return digest_;
}

bool DigestCell::is_set() const {
  std::lock_guard lock(mu_);
  return set_;
}

Result<std::optional<OpenedFile>, FileError> open_with_status(const std::filesystem::path& path) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened.ok() && opened.error().is_system(ENOENT)) return std::optional<OpenedFile>();
  return std::optional<OpenedFile>(QUOM_TRY(std::move(opened)));
}

Result<std::optional<UniqueFd>, FileError> open_existing(const std::filesystem::path& path) {
  std::optional<OpenedFile> opened = QUOM_TRY(open_with_status(path));
  if (!opened) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(opened->file));
}

Result<std::string, FileError> hash(UniqueFd file) {
  return hash_fd(file.get());
}

Result<std::optional<Fingerprint>, FileError> Fingerprint::read(const std::filesystem::path& path) {
  std::optional<OpenedFile> opened = QUOM_TRY(open_with_status(path));
  if (!opened) return std::optional<Fingerprint>();
  return std::optional<Fingerprint>(take(*std::move(opened)));
}

Fingerprint Fingerprint::take(OpenedFile opened) {
  Fingerprint fingerprint{opened.size, opened.modified, opened.status_changed,
                          std::make_shared<DigestCell>()};
  auto job = std::make_shared<HashJob>(HashJob{std::move(opened), fingerprint.digest});
  HashQueue::shared().run([job] { job->run(); });
  return fingerprint;
}

Result<bool, FileError> Fingerprint::matches(const std::filesystem::path& path) const {
  std::optional<OpenedFile> opened = QUOM_TRY(open_with_status(path));
  if (!opened) return false;
  const Status status = status_at_opening(*opened);
  if (status.size != size) return false;
  if (status.modified == modified && status.status_changed == status_changed) return true;
  if (digest == nullptr) return false;
  const std::optional<std::string> fresh = QUOM_TRY(steady_digest(*opened));
  if (!fresh) return false;
  const std::optional<std::string>& known = digest->wait();
  return known.has_value() && *known == *fresh;
}

void Fingerprint::renew_status_changed(int fd) {
  auto now = status_of(fd);
  if (now.ok() && now->size == size && now->modified == modified) {
    status_changed = now->status_changed;
  }
}

Result<Fingerprint, FileError> written(const std::filesystem::path& path, const FileOps& ops) {
  OpenedFile opened = QUOM_TRY(open_regular(path, O_RDWR));
  QUOM_TRY(ops.full_sync(opened.file.get()));
  const Status status = QUOM_TRY(status_of(opened.file.get()));
  auto cell = std::make_shared<DigestCell>();
  cell->set(QUOM_TRY(hash_fd(opened.file.get())));
  return Fingerprint{status.size, status.modified, status.status_changed, std::move(cell)};
}

Result<Fingerprint, FileError> written(int fd, quom::BytesView bytes, const FileOps& ops) {
  // Written by the caller already: the medium is asked to take the bytes in while they are hashed.
  return written(fd, bytes, ops, [fd]() -> Result<void, FileError> {
    start_writeback(fd);
    return {};
  });
}

Result<Fingerprint, FileError> written(int fd, quom::BytesView bytes, const FileOps& ops,
                                       quom::FunctionRef<Result<void, FileError>()> write) {
  Result<void, FileError> stored;
  Result<void, FileError> synced;
  auto store = [&] {
    stored = write();
    if (!stored.ok()) return;
    synced = ops.full_sync(fd);
  };
  Result<std::string, FileError> digest = err(FileError::digest_failed());
  auto hash = [&] {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    digest = sha.finish();
  };
  // Below this the hash takes less than starting a thread.
  constexpr size_t kHashBeside = size_t{256} << 10;
  if (bytes.size() < kHashBeside) {
    store();
    if (stored.ok()) hash();
  } else {
    // The medium takes the bytes in while they are hashed.
    quom::each_in_parallel(2, [&](size_t job) { job == 0 ? store() : hash(); });
  }
  QUOM_TRY(std::move(stored));
  std::string hashed = QUOM_TRY(std::move(digest));
  QUOM_TRY(std::move(synced));
  const Status status = QUOM_TRY(status_of(fd));
  auto cell = std::make_shared<DigestCell>();
  // Another size: someone wrote to the file too, so these bytes are not what it holds.
  cell->set(status.size == bytes.size() ? std::optional<std::string>(std::move(hashed))
                                        : std::nullopt);
  return Fingerprint{status.size, status.modified, status.status_changed, std::move(cell)};
}

}  // namespace tessavant::files
