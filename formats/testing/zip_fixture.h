// Small ZIP archives for the package reader's tests, fuzz seeds and benchmark, with the faults a
// test needs (a wrong CRC-32, a declared size that lies, another method, ZIP64 records). Link
// ZLIB::ZLIB to use it.
//
//   Bytes zip = zip_fixture::archive({{.name = "content.xml", .data = "<a/>"}});
//
// Layout written: each entry's local header (signature, version, flags, method, time, date,
// CRC-32, sizes, name, ZIP64 extra field when asked) and data; the central directory in entry
// order; with ZIP64, its end record and locator; the end of central directory record.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/panic.h"

namespace tessavant::formats::zip_fixture {

struct Entry {
  std::string name = {};
  std::string data = {};
  uint16_t method = 8;                // 8 deflates `data`; any other method stores it as it is
  std::optional<uint32_t> crc = {};   // stored in place of the data's CRC-32
  std::optional<uint64_t> size = {};  // declared in place of the data's size
  uint16_t flags = 0;                 // general-purpose bits: 1 encrypted, 0x800 UTF-8 name
  // `data` is raw deflate data already, written as it is under method 8 (give `crc` and `size`
  // of what it inflates to): a bomb far larger than any string.
  bool deflated = false;
};

// `data` deflated without a zlib header, as ZIP entries hold it.
inline std::string deflate_raw(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    QUOM_PANIC("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) QUOM_PANIC("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace zip_fixture_detail {

inline void put(quom::Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put(quom::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace zip_fixture_detail

inline quom::Bytes archive(const std::vector<Entry>& entries, bool zip64 = false) {
  using zip_fixture_detail::put;
  struct Written {
    uint64_t offset;
    uint32_t crc;
    uint64_t compressed;
    uint64_t size;
  };
  quom::Bytes out;
  std::vector<Written> written;
  const uint16_t version = zip64 ? 45 : 20;
  for (const Entry& e : entries) {
    const std::string stored = e.method == 8 && !e.deflated ? deflate_raw(e.data) : e.data;
    const uint32_t crc = e.crc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const Written w{out.size(), crc, stored.size(), e.size.value_or(e.data.size())};
    written.push_back(w);
    put(out, 0x04034b50, 4);
    put(out, version, 2);
    put(out, e.flags, 2);
    put(out, e.method, 2);
    put(out, 0, 2);     // time
    put(out, 0x21, 2);  // date: 1980-01-01
    put(out, crc, 4);
    put(out, zip64 ? 0xffffffff : w.compressed, 4);
    put(out, zip64 ? 0xffffffff : w.size, 4);
    put(out, e.name.size(), 2);
    put(out, zip64 ? 20 : 0, 2);
    put(out, e.name);
    if (zip64) {
      put(out, 1, 2);
      put(out, 16, 2);
      put(out, w.size, 8);
      put(out, w.compressed, 8);
    }
    put(out, stored);
  }
  const uint64_t directory = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Written& w = written[i];
    put(out, 0x02014b50, 4);
    put(out, version, 2);  // made by
    put(out, version, 2);  // needed
    put(out, e.flags, 2);
    put(out, e.method, 2);
    put(out, 0, 2);
    put(out, 0x21, 2);
    put(out, w.crc, 4);
    put(out, zip64 ? 0xffffffff : w.compressed, 4);
    put(out, zip64 ? 0xffffffff : w.size, 4);
    put(out, e.name.size(), 2);
    put(out, zip64 ? 28 : 0, 2);
    put(out, 0, 2);  // comment
    put(out, 0, 2);  // disk
    put(out, 0, 2);  // internal attributes
    put(out, 0, 4);  // external attributes
    put(out, zip64 ? 0xffffffff : w.offset, 4);
    put(out, e.name);
    if (zip64) {
      put(out, 1, 2);
      put(out, 24, 2);
      put(out, w.size, 8);
      put(out, w.compressed, 8);
      put(out, w.offset, 8);
    }
  }
  const uint64_t directory_size = out.size() - directory;
  if (zip64) {
    const uint64_t record = out.size();
    put(out, 0x06064b50, 4);
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, entries.size(), 8);
    put(out, entries.size(), 8);
    put(out, directory_size, 8);
    put(out, directory, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, record, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, zip64 ? 0xffff : entries.size(), 2);
  put(out, zip64 ? 0xffff : entries.size(), 2);
  put(out, zip64 ? 0xffffffff : directory_size, 4);
  put(out, zip64 ? 0xffffffff : directory, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace tessavant::formats::zip_fixture
