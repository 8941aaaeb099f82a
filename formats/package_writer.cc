// Layout written, all fields little-endian:
//   per entry, in the given order: local header (signature 0x04034b50, version needed 10 for a
//   stored entry or 20 for a deflated one, flags 0 or 0x800 for a non-ASCII name, method 0 or 8,
//   time 0, date 0x0021, CRC-32, compressed size, size, name length, extra length 0), the name,
//   the entry's data (no data descriptor: sizes are known before the header is final);
//   central directory: per entry the same fields after signature 0x02014b50 and version made by
//   0x031e (Unix, 3.0), then comment length 0, disk 0, internal attributes 0, external attributes
//   0o100644 << 16 and the local header's offset, then the name;
//   end of central directory: signature 0x06054b50, disks 0, entry counts, directory size and
//   offset, comment length 0.
#include "formats/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_set.hpp>

namespace tessavant::formats {
namespace {

constexpr uint16_t kZipDate = 0x0021;  // 1980-01-01, the first day MS-DOS dates can hold
constexpr uint32_t kZipUnixRegular0644 = 0100644u << 16;
constexpr uint16_t kZipMadeByUnix = 3 << 8 | 30;
constexpr uint16_t kZipUtf8Name = 0x800;
constexpr size_t kZipLocalHeader = 30;
constexpr size_t kZipMaxName = 65504;
// 0xffffffff in a size or offset field tells readers to look for ZIP64 records, which are never
// written, so every size and offset stays below it.
constexpr uint64_t kZip32Limit = 0xffffffffu;
constexpr int kZipLevel = 6;

void zip_put(quom::Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void zip_patch32(quom::Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Error zip_large_file() {
  return Error("Large file option has not been set");
}

uint32_t zip_crc(std::string_view data) {
  uLong crc = crc32(0, nullptr, 0);
  constexpr size_t kChunk = 1u << 30;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

// One raw-deflate stream (no zlib header) at level 6, reset between entries: its state is a
// quarter of a megabyte, worth setting up once per archive.
class ZipDeflater {
 public:
  ZipDeflater() {
    ok_ = deflateInit2(&z_, kZipLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZipDeflater() {
    if (ok_) deflateEnd(&z_);
  }
  ZipDeflater(const ZipDeflater&) = delete;
  ZipDeflater& operator=(const ZipDeflater&) = delete;

  // Appends `data` deflated to `out`; the compressed size.
  quom::Result<uint64_t, Error> deflate_to(std::string_view data, quom::Bytes& out) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return quom::err(Error("could not start deflate"));
    const size_t start = out.size();
    // zlib counts in 32-bit units: feed it in pieces, and take its output through a window so
    // that `out` grows only by what is written.
    constexpr size_t kChunk = 1u << 30;
    size_t in_at = 0;
    int status = Z_OK;
    do {
      const size_t in_n = std::min(kChunk, data.size() - in_at);
      const bool last = in_at + in_n == data.size();
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_at));
      z_.avail_in = static_cast<uInt>(in_n);
      do {
        z_.next_out = window_.data();
        z_.avail_out = static_cast<uInt>(window_.size());
        status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
          out.resize(start);
          return quom::err(Error("could not deflate"));
        }
        out.insert(out.end(), window_.data(), z_.next_out);
      } while (z_.avail_out == 0);
      in_at += in_n;
    } while (status != Z_STREAM_END);
    return out.size() - start;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  std::array<uint8_t, 1u << 16> window_{};
};

struct ZipEntry {
  uint16_t version;
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint32_t compressed;
  uint32_t size;
  uint32_t offset;
};

// The fields from version needed to the extra length, shared by both headers.
void zip_put_fields(quom::Bytes& out, const ZipEntry& e, size_t name_size) {
  zip_put(out, e.version, 2);
  zip_put(out, e.flags, 2);
  zip_put(out, e.method, 2);
  zip_put(out, 0, 2);  // time 00:00:00
  zip_put(out, kZipDate, 2);
  zip_put(out, e.crc, 4);
  zip_put(out, e.compressed, 4);
  zip_put(out, e.size, 4);
  zip_put(out, name_size, 2);
  zip_put(out, 0, 2);  // no extra field
}

}  // namespace

quom::Result<quom::Bytes, Error> package(std::vector<PackagePart> parts) {
  boost::unordered_flat_set<std::string_view> names;
  size_t total = 0;
  for (const PackagePart& part : parts) {
    if (!names.insert(part.name).second) {
      return quom::err(Error(fmt::format("Duplicate filename: {}", part.name)));
    }
    if (part.name.size() > kZipMaxName) {
      return quom::err(
          Error("ZipLocalBlock + filename + extra fields must be less than 64KiB when combined"));
    }
    if (part.data.size() >= kZip32Limit) return quom::err(zip_large_file());
    total += part.data.size() + part.name.size();
  }
  if (parts.size() > std::numeric_limits<uint16_t>::max()) return quom::err(zip_large_file());

  quom::Bytes out;
  // Parts are mostly XML, which deflates to well under half.
  out.reserve(total / 3 + parts.size() * (kZipLocalHeader + 46) + 64);
  std::vector<ZipEntry> entries;
  entries.reserve(parts.size());
  const auto deflater = std::make_unique<ZipDeflater>();
  for (PackagePart& part : parts) {
    const bool stored = part.name == "mimetype";
    const bool ascii = std::all_of(part.name.begin(), part.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const uint64_t offset = out.size();
    if (offset >= kZip32Limit) return quom::err(zip_large_file());
    ZipEntry e{.version = static_cast<uint16_t>(stored ? 10 : 20),
               .flags = ascii ? uint16_t{0} : kZipUtf8Name,
               .method = static_cast<uint16_t>(stored ? 0 : 8),
               .crc = zip_crc(part.data),
               .compressed = 0,
               .size = static_cast<uint32_t>(part.data.size()),
               .offset = static_cast<uint32_t>(offset)};
    zip_put(out, 0x04034b50, 4);
    zip_put_fields(out, e, part.name.size());
    out.insert(out.end(), part.name.begin(), part.name.end());
    uint64_t compressed = part.data.size();
    if (stored) {
      out.insert(out.end(), part.data.begin(), part.data.end());
    } else {
      compressed = QUOM_TRY(deflater->deflate_to(part.data, out));
    }
    if (compressed >= kZip32Limit) return quom::err(zip_large_file());
    e.compressed = static_cast<uint32_t>(compressed);
    zip_patch32(out, offset + 18, e.compressed);
    entries.push_back(e);
    // The caller keeps nothing of the list: free each part once it is packed.
    part.data = std::string();
  }

  const uint64_t directory = out.size();
  if (directory >= kZip32Limit) return quom::err(zip_large_file());
  for (size_t i = 0; i < parts.size(); ++i) {
    const ZipEntry& e = entries[i];
    const std::string& name = parts[i].name;
    zip_put(out, 0x02014b50, 4);
    zip_put(out, kZipMadeByUnix, 2);
    zip_put_fields(out, e, name.size());
    zip_put(out, 0, 2);  // comment length
    zip_put(out, 0, 2);  // disk
    zip_put(out, 0, 2);  // internal attributes
    zip_put(out, kZipUnixRegular0644, 4);
    zip_put(out, e.offset, 4);
    out.insert(out.end(), name.begin(), name.end());
  }
  const uint64_t directory_size = out.size() - directory;
  if (directory_size >= kZip32Limit) return quom::err(zip_large_file());
  zip_put(out, 0x06054b50, 4);
  zip_put(out, 0, 2);
  zip_put(out, 0, 2);
  zip_put(out, parts.size(), 2);
  zip_put(out, parts.size(), 2);
  zip_put(out, directory_size, 4);
  zip_put(out, directory, 4);
  zip_put(out, 0, 2);
  return out;
}

}  // namespace tessavant::formats
