// Where a lone surrogate could reach a document, and what becomes of it. Our texts are UTF-8, which
// has no form for one: it arrives as the three bytes of its CESU-8 form in a CSV or an editor's
// update, or as a character reference in Office XML. Each is refused, and nothing of it is kept.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <string>

#include "engine/document.h"
#include "engine/sheet.h"
#include "formats/import.h"
#include "formats/read.h"
#include "formats/testing/zip_fixture.h"
#include "formats/tests/libreoffice.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::formats {
namespace {
namespace lone_surrogate_test_local {

namespace sheet = engine::sheet;
constexpr std::string_view kSurrogate = "\xED\xA0\x80";  // U+D800 as CESU-8 writes it

TEST(LoneSurrogate, CsvIsRefused) {
  libreoffice::Scratch scratch;
  const std::filesystem::path path = scratch.path() / "a.csv";
  libreoffice::write_bytes(path, quom::as_bytes("a,b" + std::string(kSurrogate) + "\n"));
  auto imported = import(path.string());
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().message(), "invalid data: the file is not valid UTF-8");
}

// The XML parser would keep such a reference as bytes that are not UTF-8, which no replica
// decodes: a workbook of them imported, and then could not be sent to its editors.
TEST(LoneSurrogate, CharacterReferencesAreRefused) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;  // empty: parses
  };
  const Case kCases[] = {
      {"a high surrogate", "<a>x&#xD800;</a>",
       "a character reference names no character at byte 4"},
      {"a low surrogate in an attribute", "<a b=\"&#56320;\"/>",
       "a character reference names no character at byte 6"},
      {"zero", "<a>&#0;</a>", "a character reference names no character at byte 3"},
      {"beyond U+10FFFF", "<a>&#x110000;</a>",
       "a character reference names no character at byte 3"},
      {"far beyond", "<a>&#x10000000000000000041;</a>",
       "a character reference names no character at byte 3"},
      {"characters", "<a>&#xD7FF;&#xE000;&#x10FFFF;&#65;&#x1b;</a>", ""},
      {"no reference", "<a>&amp;#xD800; &# &#x; &#xD800</a>", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = read::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }

  libreoffice::Scratch scratch;
  const std::filesystem::path path = scratch.path() / "a.ods";
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\">"
      "<office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>x&#xD800;y</text:p>"
      "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  libreoffice::write_bytes(path, zip_fixture::archive({{.name = "content.xml", .data = content}}));
  auto imported = import(path.string());
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().chain(),
            "cannot read workbook: invalid Office XML: a character reference names no character at "
            "byte " +
                std::to_string(content.find("&#")));
}

// An update that sets a cell's text to "ab", three bytes and "yz", with a checksum that holds.
quom::Bytes update_with(const engine::Document& document, std::string_view bytes) {
  quom::QuomDoc editor = document.doc().fork();
  const quom::VersionVector before = editor.oplog_vv();
  sheet::Cell cell;
  cell.source = "ab\xE2\x82\xACyz";  // "€" stands in for the surrogate's three bytes
  EXPECT_TRUE(sheet::set(sheet::read(editor).front().map, 0, 0, cell).ok());
  editor.commit_internal(quom::CommitOptions{}, false);
  quom::Bytes blob = *editor.export_(quom::ExportMode::Updates{before});
  const quom::BytesView placeholder = quom::as_bytes(cell.source);
  auto at = std::search(blob.begin(), blob.end(), placeholder.begin(), placeholder.end());
  EXPECT_NE(at, blob.end()) << "the text is stored as it is";
  std::copy(bytes.begin(), bytes.end(), at + 2);
  const uint32_t checksum = XXH32(blob.data() + 20, blob.size() - 20, 0x4D4F5551);  // "QUOM"
  for (int i = 0; i < 4; ++i) blob[16 + i] = static_cast<uint8_t>(checksum >> (8 * i));
  return blob;
}

TEST(LoneSurrogate, EditorUpdateIsRefused) {
  engine::Document document = engine::Document::new_(engine::Kind::Sheet);
  document.doc().commit_internal(quom::CommitOptions{}, false);
  const quom::Bytes refused = update_with(document, kSurrogate);
  EXPECT_FALSE(
      document.doc().import_with_history_mode(refused, quom::InternalString(), false).ok());
  EXPECT_TRUE(sheet::read(document.doc()).front().cells.empty());
  // The same update with a character in those bytes applies.
  const quom::Bytes applied = update_with(document, "\xE2\x82\xAD");
  EXPECT_TRUE(document.doc().import_with_history_mode(applied, quom::InternalString(), false).ok());
  EXPECT_EQ(sheet::read(document.doc()).front().cells.begin()->second.source, "ab\xE2\x82\xADyz");
}

}  // namespace lone_surrogate_test_local
}  // namespace
}  // namespace tessavant::formats
