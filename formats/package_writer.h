// package: the ZIP writer of every exported Office and OpenDocument file. It turns an ordered
// list of named parts into the bytes of one archive, built wholly in memory, the same bytes for
// the same parts on every machine and at every time.
//
//   quom::Bytes odt = QUOM_TRY(package({{"mimetype", "application/vnd.oasis.opendocument.text"},
//                                       {"content.xml", content}, ...}));
//
// What readers and office suites rely on is fixed: entries in the given order, "mimetype" stored
// and every other entry deflated at level 6, every entry dated 1980-01-01 00:00 and marked as a
// Unix regular file with mode 0644, names with a byte of 0x80 or more flagged as UTF-8, no archive
// comment and no ZIP64 records. Cost: one deflate pass over the parts; the archive is the only
// buffer of its size.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "formats/error.h"

namespace tessavant::formats {

// One entry to pack: its path inside the archive ("/" separators, no leading "/") and its bytes.
struct PackagePart {
  std::string name;
  std::string data;
};

// The archive of `parts`. Fails, returning nothing of the archive, with "Duplicate filename: {}"
// for a second part of one name, "ZipLocalBlock + filename + extra fields must be less than
// 64KiB when combined" for a name longer than 65,504 bytes, and "Large file option has not been
// set" when an entry, or the archive up to its central directory, reaches 4 GiB, or when there
// are more than 65,535 entries.
quom::Result<quom::Bytes, Error> package(std::vector<PackagePart> parts);

}  // namespace tessavant::formats
