#include "formats/package.h"

#include <zip.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <memory>

#include "base/byte_reader.h"
#include "base/panic.h"

namespace tessavant::formats {
namespace {

// Code page 437 above ASCII, as Unicode code points: the encoding of ZIP names that do not say
// they are UTF-8.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

std::string entry_name_text(std::string_view raw) {
  if (quom::is_valid_utf8(quom::as_bytes(raw))) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
      continue;
    }
    const char16_t cp = kCp437High[byte - 0x80];
    if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// The ZIP reader's message for one of its error codes.
Error zip_code_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Error out(zip_error_strerror(&error));
  zip_error_fini(&error);
  return out;
}

Error zip_archive_error(zip_t* archive) {
  Error out(zip_error_strerror(zip_get_error(archive)));
  zip_error_clear(archive);
  return out;
}

// The single-owner borrow of the archive for one read.
class ArchiveBorrow {
 public:
  explicit ArchiveBorrow(std::atomic<bool>& busy) : busy_(busy) {
    if (busy_.exchange(true)) QUOM_PANIC("a package's archive was read while a read was running");
  }
  ~ArchiveBorrow() { busy_.store(false); }
  ArchiveBorrow(const ArchiveBorrow&) = delete;
  ArchiveBorrow& operator=(const ArchiveBorrow&) = delete;

 private:
  std::atomic<bool>& busy_;
};

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct OpenEntry {
  ZipFile file;
  uint64_t size = 0;
};

}  // namespace

struct Package::Impl {
  // What every package over the same bytes shares: the bytes and their entries' names.
  struct Listing {
    quom::Bytes bytes;  // the archives read from these
    std::vector<std::string> names;
    boost::unordered_flat_map<std::string_view, uint64_t> index_of;  // views into `names`
  };

  std::shared_ptr<const Listing> listing;
  zip_t* archive = nullptr;
  std::atomic<bool> busy{false};

  ~Impl() {
    if (archive) zip_discard(archive);
  }

  // Looks `name` up and opens its entry for reading.
  quom::Result<OpenEntry, Error> open_entry(std::string_view name) {
    auto found = listing->index_of.find(name);
    if (found == listing->index_of.end()) return quom::err(zip_code_error(ZIP_ER_NOENT));
    const uint64_t index = found->second;
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) return quom::err(zip_archive_error(archive));
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_METHOD) == 0) {
      return quom::err(zip_code_error(ZIP_ER_INCONS));
    }
    // Only what Office and OpenDocument files use: the other decoders stay out of reach.
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
      return quom::err(zip_code_error(ZIP_ER_COMPNOTSUPP));
    }
    ZipFile file(zip_fopen_index(archive, index, 0));
    if (!file) return quom::err(zip_archive_error(archive));
    return OpenEntry{std::move(file), stat.size};
  }

  // Opens the archive over the listing's bytes: the ZIP reader's message on failure.
  quom::Result<void, Error> open_archive() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(listing->bytes.data(), listing->bytes.size(), 0, &error);
    if (source) archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
      Error out(zip_error_strerror(&error));
      zip_error_fini(&error);
      if (source) zip_source_free(source);
      return quom::err(std::move(out));
    }
    zip_error_fini(&error);
    return {};
  }
};

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

quom::Result<Package, Error> Package::open(quom::Bytes bytes) {
  // The ZIP reader would take an empty file for an empty archive.
  if (bytes.empty()) return quom::err(zip_code_error(ZIP_ER_NOZIP));
  auto listing = std::make_shared<Impl::Listing>();
  listing->bytes = std::move(bytes);
  auto impl = std::make_unique<Impl>();
  impl->listing = listing;
  QUOM_TRY(impl->open_archive());

  const zip_int64_t count = zip_get_num_entries(impl->archive, 0);
  listing->names.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(impl->archive, static_cast<uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return quom::err(zip_archive_error(impl->archive));
    listing->names.push_back(entry_name_text(raw));
  }
  for (size_t i = 0; i < listing->names.size(); ++i) {
    listing->index_of.try_emplace(listing->names[i], i);
  }
  return Package(std::move(impl));
}

quom::Result<Package, Error> Package::sibling() const {
  auto impl = std::make_unique<Impl>();
  impl->listing = impl_->listing;
  QUOM_TRY(impl->open_archive());
  return Package(std::move(impl));
}

const std::vector<std::string>& Package::names() const {
  return impl_->listing->names;
}

quom::Result<std::string, Error> Package::text(std::string_view name) const {
  return text(name, nullptr);
}

quom::Result<std::string, Error> Package::text(std::string_view name,
                                               const Progress& progress) const {
  ArchiveBorrow borrow(impl_->busy);
  auto opened = impl_->open_entry(name);
  if (!opened.ok()) {
    return quom::err(
        std::move(opened).error().context(fmt::format("missing Office part {}", name)));
  }
  zip_file_t* file = opened->file.get();
  const uint64_t declared = opened->size;
  // One byte past the declared size is enough to tell that the data is longer.
  const uint64_t limit = declared == UINT64_MAX ? declared : declared + 1;
  constexpr uint64_t kFirstChunk = 64 * 1024;
  constexpr size_t kProgressChunk = 1024 * 1024;
  std::string out;
  size_t filled = 0;
  while (filled < limit) {
    if (filled == out.size()) {
      // Grown as data arrives, never to the declared size up front: that is only a claim.
      const uint64_t grown = std::max<uint64_t>(kFirstChunk, out.size() * uint64_t{2});
      // A new string of exactly that size: growing this one would take twice its capacity,
      // past the limit itself for a part near it.
      const size_t size = static_cast<size_t>(std::min(grown, limit));
      std::string larger;
      larger.reserve(size);
      larger.append(out, 0, filled);
      larger.resize(size);
      out = std::move(larger);
    }
    const size_t wanted = std::min(out.size() - filled, kProgressChunk);
    const zip_int64_t n = zip_fread(file, out.data() + filled, wanted);
    if (n < 0) return quom::err(Error(zip_error_strerror(zip_file_get_error(file))));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    if (progress && filled <= declared) QUOM_TRY(progress(std::string_view(out.data(), filled)));
  }
  if (filled > declared) return quom::err(Error("Zip entry is longer than its declared size"));
  out.resize(filled);
  if (!quom::is_valid_utf8(quom::as_bytes(out))) {
    return quom::err(Error(std::string(kNotUtf8)));
  }
  return out;
}

quom::Result<uint64_t, Error> Package::declared_size(std::string_view name) const {
  ArchiveBorrow borrow(impl_->busy);
  return QUOM_TRY(impl_->open_entry(name)).size;
}

}  // namespace tessavant::formats
