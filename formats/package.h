// Package: an Office Open XML or OpenDocument file opened as a ZIP archive, as its readers see it:
// the entry names and the text of one named part.
//
//   auto package = QUOM_TRY(Package::open(std::move(file_bytes)));
//   for (const std::string& name : package.names()) total += QUOM_TRY(package.declared_size(name));
//   std::string content = QUOM_TRY(package.text("content.xml"));
//
// Entry names are only ever compared, never turned into paths, so names such as "../x" are
// harmless and listed as they are. A part's text is its bytes unchanged (a byte-order mark stays);
// entries are read stored or deflated, checked against their CRC-32, and never inflated past their
// declared size (plus one byte, to notice), so summing declared sizes bounds what reading costs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "formats/error.h"

namespace tessavant::formats {

// The read error of a part whose text is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "invalid data: the Zip entry is not valid UTF-8";

class Package {
 public:
  // Opens `bytes` as a ZIP archive (the end of central directory searched from the end, ZIP64
  // records honoured, multi-disk archives refused) and lists its entries. Fails with the ZIP
  // reader's message; an empty file is not an archive. Reads no entry's data.
  static quom::Result<Package, Error> open(quom::Bytes bytes);

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  // Another package over the same bytes, with an archive reader of its own: a read of each may run
  // at once, one thread each. The bytes and the names are shared, not copied; the central
  // directory is read again. Fails with the ZIP reader's message.
  quom::Result<Package, Error> sibling() const;

  // Every entry's name in central-directory order: a name that is valid UTF-8 unchanged, any
  // other decoded as code page 437.
  const std::vector<std::string>& names() const;

  // The whole entry `name` (matched exactly, as listed in names(); the first of equal names) as
  // UTF-8 text. An entry that cannot be found or opened (absent, encrypted, compressed other than
  // stored or deflated, a damaged local header) fails with "missing Office part {name}" over the
  // ZIP reader's message; damaged data, a wrong CRC-32, data longer than declared and text that
  // is not UTF-8 fail with the read error alone.
  // REQUIRES: no other read of this package is running (checked: the process stops); reads of
  // its siblings may be.
  quom::Result<std::string, Error> text(std::string_view name) const;

  // Called with the entry's text read so far each time at most 1 MiB more of it arrives (the
  // text is not yet checked as UTF-8): an error it returns ends the read with that error, so that
  // a reader can refuse a part from what its start holds without inflating the rest.
  using Progress = std::function<quom::Result<void, Error>(std::string_view read_so_far)>;

  // text(name), with `progress` called as the text arrives.
  quom::Result<std::string, Error> text(std::string_view name, const Progress& progress) const;

  // The uncompressed size that entry `name` declares, after opening it as text() does; nothing is
  // inflated. Fails with the ZIP reader's message alone.
  // REQUIRES: as text().
  quom::Result<uint64_t, Error> declared_size(std::string_view name) const;

 private:
  struct Impl;
  explicit Package(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tessavant::formats
