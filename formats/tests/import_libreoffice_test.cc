// The import dispatch over LibreOffice's own files: its Office files carry metadata the native
// model cannot keep, its OpenDocument files none, and its CSV export reads back as its sheet.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/sheet.h"
#include "formats/import.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace import_libreoffice_test_local {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

quom::Result<Imported, Error> empty_text(std::string_view, const Package&, FirstSave*) {
  return Imported{.warnings = {}, .document = Document::new_(Kind::Doc)};
}
constexpr Row kStandIn[] = {{"docx", empty_text}, {"odt", empty_text},  {"xlsx", empty_text},
                            {"ods", empty_text},  {"pptx", empty_text}, {"odp", empty_text}};

constexpr std::string_view kSlides = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation><draw:page draw:name="page1">
  <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm">
   <draw:text-box><text:p>Hello slides</text:p></draw:text-box>
  </draw:frame>
 </draw:page></office:presentation></office:body>
</office:document>
)";

// Two sheets; the CSV export writes the first.
constexpr std::string_view kBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="First">
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>name</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>value</text:p></table:table-cell>
  <table:table-cell office:value-type="string"><text:p>note, "quoted"</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>alpha</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>beta</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="-2.5"><text:p>-2.5</text:p></table:table-cell>
 </table:table-row>
</table:table>
<table:table table:name="Second">
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>other sheet</text:p></table:table-cell>
 </table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

TEST(ImportLibreOffice, MetadataOfEachFormat) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "text.txt", "Hello package\nSecond line\n");
  write_file(in / "table.csv", "name,value\nalpha,1\n");
  write_file(in / "slides.fodp", kSlides);
  const struct {
    std::string_view input;
    std::string_view format;
    bool warned;
  } kConversions[] = {
      {"text.txt", "docx", true},  {"text.txt", "odt", false},    {"table.csv", "xlsx", true},
      {"table.csv", "ods", false}, {"slides.fodp", "pptx", true}, {"slides.fodp", "odp", false},
  };
  for (const auto& c : kConversions) {
    SCOPED_TRACE(c.format);
    const fs::path file = libreoffice::convert(scratch, in / c.input, c.format, out);
    ASSERT_FALSE(file.empty()) << "soffice made no " << c.format;
    auto imported = import(file.string(), kStandIn);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported->warnings, c.warned ? std::vector<std::string>{std::string(kMetadataWarning)}
                                           : std::vector<std::string>{});
  }

  write_file(in / "book.fods", kBook);
  const fs::path csv_file = libreoffice::convert(scratch, in / "book.fods", "csv", out);
  ASSERT_FALSE(csv_file.empty()) << "soffice made no csv";
  auto imported = import(csv_file.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->warnings.empty());
  const auto sheets = engine::sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 1u);
  std::map<std::string, std::string> cells;
  for (const auto& [address, cell] : sheets[0].cells) {
    cells[engine::sheet::Address::column_name(address.column) + std::to_string(address.row + 1)] =
        cell.source;
  }
  EXPECT_EQ(cells, (std::map<std::string, std::string>{{"A1", "name"},
                                                       {"B1", "value"},
                                                       {"C1", "note, \"quoted\""},
                                                       {"A2", "alpha"},
                                                       {"B2", "1"},
                                                       {"A3", "beta"},
                                                       {"B3", "-2.5"}}));
}

}  // namespace import_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
