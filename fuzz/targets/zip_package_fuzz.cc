// An Office package as the importers open it: every entry of whatever archive opens is read, and
// what reads is UTF-8 no longer than the entry declares, the same each time it is read.
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "formats/package.h"
#include "formats/testing/zip_fixture.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace zip_package_fuzz_local {

using tessavant::formats::Package;
using tessavant::formats::zip_fixture::archive;
using tessavant::formats::zip_fixture::Entry;

void run(BytesView input) {
  auto package = Package::open(Bytes(input.begin(), input.end()));
  if (!package.ok()) return;
  for (const std::string& name : package->names()) {
    auto size = package->declared_size(name);
    auto text = package->text(name);
    if (!text.ok()) continue;
    require(size.ok() && text->size() <= *size, "a part is no longer than it declares");
    require(is_valid_utf8(as_bytes(*text)), "a part's text is UTF-8");
    auto again = package->text(name);
    require(again.ok() && *again == *text, "a part reads the same twice");
  }
}

// Little-endian 32-bit field at `at`.
void put32(Bytes& zip, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t get32(const Bytes& zip, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | zip[at + i];
  return value;
}

// Two entries whose central records both point at the first one's local header.
Bytes overlapping() {
  Bytes zip = archive({{.name = "a.xml", .data = "<a/>"}, {.name = "b.xml", .data = "<b/>"}});
  const size_t end_record = zip.size() - 22;
  const size_t directory = get32(zip, end_record + 16);
  const size_t second = directory + 46 + 5;  // past the first central record and its name
  put32(zip, second + 42, 0);
  return zip;
}

std::vector<Bytes> seeds() {
  const std::vector<Entry> odt = {
      {.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0},
      {.name = "content.xml",
       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
               "<office:text><text:p>Hello</text:p></office:text></office:body>"
               "</office:document-content>"},
      {.name = "META-INF/manifest.xml", .data = "<manifest:manifest/>"},
  };
  const std::vector<Entry> docx = {
      {.name = "[Content_Types].xml", .data = "<Types/>"},
      {.name = "word/document.xml",
       .data = "\xef\xbb\xbf<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>Hi</w:t>"
               "</w:r></w:p></w:body></w:document>"},
      {.name = "docProps/core.xml", .data = "<cp:coreProperties/>"},
  };
  Bytes damaged_local = archive(docx);
  damaged_local[26] = 0xff;  // the first local header's name length
  return {
      archive(odt),
      archive(docx),
      archive(odt, /*zip64=*/true),
      archive({{.name = "p", .data = std::string(300, 'a'), .crc = 1}}),
      archive({{.name = "p", .data = std::string(300, 'a'), .size = 10}}),
      archive({{.name = "caf\x82", .data = "x", .method = 0}, {.name = "../x", .data = "y"}}),
      archive({{.name = "e", .data = "secret", .method = 0, .flags = 1}}),
      archive({{.name = "z", .data = "data", .method = 12}}),
      damaged_local,
      overlapping(),
  };
}

TESSAVANT_FUZZ_TARGET(zip_package, run, seeds);

}  // namespace zip_package_fuzz_local
}  // namespace
}  // namespace quom::fuzz
