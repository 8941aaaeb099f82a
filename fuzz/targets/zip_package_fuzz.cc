// An Office package as the importers open it: every entry of whatever archive opens is read, and
// what reads is UTF-8 no longer than the entry declares, the same each time it is read.
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "formats/package.h"
#include "formats/package_writer.h"
#include "formats/testing/zip_fixture.h"
#include "formats/write_text.h"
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

// What our own exports write: one paragraph of each kind, and the writer's edge cases.
std::vector<Bytes> written() {
  namespace flow = tessavant::engine::flow;
  std::vector<flow::Paragraph> paragraphs(3);
  paragraphs[0].text = "Title \xc3\xa9";
  paragraphs[0].spans = {{.marks = {.bold = true}, .range = {0, 8}}};
  paragraphs[0].block.style = flow::Style::kTitle;
  paragraphs[1].text = "a\tlink";
  paragraphs[1].spans = {{.marks = {}, .range = {0, 2}},
                         {.marks = {.link = "https://example.com/"}, .range = {2, 6}}};
  paragraphs[1].block.list = flow::List::kBullet;
  std::vector<Bytes> out;
  for (auto bytes :
       {tessavant::formats::write::docx(paragraphs), tessavant::formats::write::odt(paragraphs),
        tessavant::formats::package({{"empty", ""}, {"caf\xc3\xa9.xml", "<a/>"}})}) {
    if (!bytes.ok()) QUOM_PANIC("a seed package failed: " + bytes.error().chain());
    out.push_back(std::move(bytes).value());
  }
  return out;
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
  std::vector<Bytes> out = {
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
  for (Bytes& package : written()) out.push_back(std::move(package));
  return out;
}

TESSAVANT_FUZZ_TARGET(zip_package, run, seeds);

}  // namespace zip_package_fuzz_local
}  // namespace
}  // namespace quom::fuzz
