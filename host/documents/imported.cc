// Which native file an imported Office file becomes, and the bounded read of a file.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <system_error>

#include "files/fingerprint.h"
#include "host/documents/absolute.h"
#include "host/documents/documents.h"
#include "host/utf8.h"

namespace tessavant::host {
namespace {

namespace fs = std::filesystem;

HostError errno_error(int code) {
  return HostError(std::strerror(code));
}

// The names of the native files an import of one Office file may use: "{stem}{suffix}" for 1,
// "{stem} ({n}){suffix}" for every later n.
struct Candidates {
  fs::path folder;
  std::string stem;
  std::string suffix;

  std::string name(uint64_t n) const {
    return n == 1 ? stem + suffix : fmt::format("{} ({}){}", stem, n, suffix);
  }
  fs::path path(uint64_t n) const { return folder / name(n); }

  // The n whose name is exactly `name`, if any: " (01)" or " (+1)" are no candidate's.
  std::optional<uint64_t> number(std::string_view name) const {
    if (invalid_utf8_at(name) || name.size() < stem.size() + suffix.size() ||
        !name.starts_with(stem) || !name.ends_with(suffix)) {
      return std::nullopt;
    }
    const std::string_view middle =
        name.substr(stem.size(), name.size() - stem.size() - suffix.size());
    if (middle.empty()) return 1;
    if (!middle.starts_with(" (") || !middle.ends_with(")")) return std::nullopt;
    const std::string_view digits = middle.substr(2, middle.size() - 3);
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
    if (this->name(n) != name) return std::nullopt;
    return n;
  }
};

// Whether anything, a dangling link included, is at `path`.
quom::Result<bool, HostError> anything_at(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return quom::err(errno_error(errno));
}

}  // namespace

namespace documents {

std::string name_of(const fs::path& path) {
  std::optional<fs::path> last;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == ".." || *last == "/") return "";
  return lossy_utf8(last->native());
}

HostError too_large(const fs::path& path) {
  return HostError(fmt::format("{} is larger than 50 MB", display(path)));
}

quom::Result<std::optional<std::string>, HostError> read_bounded(const fs::path& path) {
  // Opened without waiting for a pipe's writer; only a regular file is read.
  auto opened = files::open_existing(path);
  if (!opened) return quom::err(HostError(opened.error().message));
  if (!*opened) return quom::err(errno_error(ENOENT));
  return read_bounded((*opened)->get());
}

quom::Result<std::optional<std::string>, HostError> read_bounded(int fd) {
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    // Never more than one byte past the bound, whatever the file grew to since its status.
    const size_t want = std::min(sizeof chunk, kMaxFileBytes + 1 - bytes.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return quom::err(errno_error(errno));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace documents

quom::Result<ImportTarget, HostError> Documents::imported(const fs::path& office,
                                                          office::Kind kind) const {
  if (!office.has_parent_path() || office.parent_path().empty()) {
    return quom::err(HostError("an Office file is in a folder"));
  }
  const Candidates candidates{.folder = office.parent_path(),
                              .stem = lossy_utf8(office.stem().native()),
                              .suffix = fmt::format(".{}", kind.extension())};

  std::set<uint64_t> taken;
  std::error_code ec;
  fs::directory_iterator entries(candidates.folder, ec);
  if (ec) return quom::err(HostError(ec.message()));
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return quom::err(HostError(ec.message()));
    if (auto n = candidates.number(entries->path().filename().native())) taken.insert(*n);
  }
  if (ec) return quom::err(HostError(ec.message()));
  for (const Open& open : documents_) {
    if (open.path.parent_path() != candidates.folder) continue;
    if (auto n = candidates.number(open.path.filename().native())) taken.insert(*n);
  }

  // An earlier import of the same Office file is opened again rather than imported once more.
  const std::string office_name = documents::name_of(office);
  for (const uint64_t n : taken) {
    const fs::path candidate = candidates.path(n);
    const auto open = std::find_if(documents_.begin(), documents_.end(),
                                   [&](const Open& o) { return o.path == candidate; });
    if (open != documents_.end()) {
      if (open->document.original() == office_name) return ImportTarget{candidate, std::nullopt};
      continue;
    }
    // Opened without waiting for a pipe's writer; only a regular file is read.
    auto opened = files::open_with_status(candidate);
    if (!opened) return quom::err(HostError(opened.error().message));
    if (!*opened) return quom::err(errno_error(ENOENT));
    // A file that grew past the bound is what the open request would refuse; counting it as
    // no original would make every later import of the Office file a new numbered copy.
    if ((*opened)->size > documents::kMaxFileBytes) {
      return quom::err(documents::too_large(candidate));
    }
    const std::optional<std::string> bytes =
        QUOM_TRY(documents::read_bounded((*opened)->file.get()));
    if (!bytes) return quom::err(documents::too_large(candidate));
    auto loaded = office::Document::load(*bytes);
    if (loaded && loaded->original() == office_name) {
      return ImportTarget{candidate, LoadedFile{*std::move(loaded), **std::move(opened)}};
    }
  }

  for (uint64_t n = 1;; ++n) {
    if (taken.contains(n)) continue;
    const fs::path candidate = candidates.path(n);
    if (!QUOM_TRY(anything_at(candidate))) return ImportTarget{candidate, std::nullopt};
  }
}

}  // namespace tessavant::host
