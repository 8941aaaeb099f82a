#include "files/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "files/internal/posix.h"

namespace tessavant::files {
namespace {

using internal::c_path;
using quom::err;
using quom::Result;

constexpr size_t kHashBufferSize = 64 * 1024;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

struct Status {
  uint64_t size = 0;
  std::optional<FileTime> modified;
};

Result<Status, FileError> status_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(FileError::last_system_error());
#if defined(__APPLE__)
  const timespec& mtime = st.st_mtimespec;
#else
  const timespec& mtime = st.st_mtim;
#endif
  return Status{static_cast<uint64_t>(st.st_size), file_time(mtime.tv_sec, mtime.tv_nsec)};
}

// SHA-256 of everything from the descriptor's position to the end.
Result<std::string, FileError> hash_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  QUOM_CHECK(ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1);
  std::vector<unsigned char> buffer(kHashBufferSize, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(FileError::last_system_error());
    }
    QUOM_CHECK(EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) == 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  QUOM_CHECK(EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == 32);
  return quom::to_hex(quom::BytesView(digest, length));
}

// What the background thread of Fingerprint::read owns.
struct HashJob {
  UniqueFd file;
  std::shared_ptr<DigestCell> cell;

  void run() {
    auto digest = hash(std::move(file));
    cell->set(digest.ok() ? std::optional<std::string>(std::move(digest).value()) : std::nullopt);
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

Result<std::optional<UniqueFd>, FileError> open_existing(const std::filesystem::path& path) {
  const char* p = QUOM_TRY(c_path(path));
  const int fd = ::open(p, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  if (errno == ENOENT) return std::optional<UniqueFd>();
  return err(FileError::last_system_error());
}

Result<std::string, FileError> hash(UniqueFd file) {
  return hash_fd(file.get());
}

Result<std::optional<Fingerprint>, FileError> Fingerprint::read(const std::filesystem::path& path) {
  std::optional<UniqueFd> file = QUOM_TRY(open_existing(path));
  if (!file) return std::optional<Fingerprint>();
  const Status status = QUOM_TRY(status_of(file->get()));
  auto cell = std::make_shared<DigestCell>();
  auto job = std::make_shared<HashJob>(HashJob{std::move(*file), cell});
  try {
    std::thread([job] { job->run(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: hash here rather than leave a digest that never comes.
    job->run();
  }
  return std::optional<Fingerprint>(Fingerprint{status.size, status.modified, std::move(cell)});
}

Result<bool, FileError> Fingerprint::matches(const std::filesystem::path& path) const {
  std::optional<UniqueFd> file = QUOM_TRY(open_existing(path));
  if (!file) return false;
  const Status status = QUOM_TRY(status_of(file->get()));
  if (status.size != size) return false;
  if (status.modified == modified) return true;
  if (digest == nullptr) return false;
  const std::string fresh = QUOM_TRY(hash(std::move(*file)));
  const std::optional<std::string>& known = digest->wait();
  return known.has_value() && *known == fresh;
}

Result<Fingerprint, FileError> written(const std::filesystem::path& path, const FileOps& ops) {
  const char* p = QUOM_TRY(c_path(path));
  UniqueFd file(::open(p, O_RDWR | O_CLOEXEC));
  if (!file.valid()) return err(FileError::last_system_error());
  QUOM_TRY(ops.full_sync(file.get()));
  const Status status = QUOM_TRY(status_of(file.get()));
  auto cell = std::make_shared<DigestCell>();
  cell->set(QUOM_TRY(hash_fd(file.get())));
  return Fingerprint{status.size, status.modified, std::move(cell)};
}

}  // namespace tessavant::files
