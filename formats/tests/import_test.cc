// The import dispatch, its bounds and metadata check, the shared refusal and the CSV reader.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "engine/flow.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "formats/import.h"
#include "formats/testing/zip_fixture.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace import_test_local {

namespace fs = std::filesystem;
using zip_fixture::archive;
using zip_fixture::Entry;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
void write_file(const fs::path& path, const quom::Bytes& bytes) {
  write_file(path, quom::as_chars(bytes));
}

// The stand-in row: every package becomes a new empty text document.
quom::Result<Imported, Error> empty_text(std::string_view, const Package&, FirstSave*) {
  return Imported{.warnings = {}, .document = Document::new_(Kind::Doc)};
}
constexpr Row kStandIn[] = {{"docx", empty_text}, {"odt", empty_text}};

struct Files {
  libreoffice::Scratch scratch;
  fs::path put(std::string_view name, const quom::Bytes& bytes) const {
    const fs::path path = scratch.path() / name;
    write_file(path, bytes);
    return path;
  }
  quom::Result<Imported, Error> import(std::string_view name, const quom::Bytes& bytes) const {
    return formats::import(put(name, bytes).string(), kStandIn);
  }
};

std::string error_of(const quom::Result<Imported, Error>& r) {
  return r.ok() ? std::string("(imported)") : r.error().chain();
}

TEST(Import, ExtensionAndKind) {
  const std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"Report.DOCX", "docx"},
      {"/home/a/b.c/a.Csv", "csv"},
      {"x", ""},
      {".hidden", ""},
      {"x.", ""},
      {"a/..", ""},
      {"..", ""},
      {"a.tar.GZ", "gz"},
      {"dir.x/name", ""},
      {"bad\xff.docx", ""},
      {"..x", "x"},
  };
  for (const auto& [path, ext] : kExtensions) EXPECT_EQ(extension(path), ext) << path;
  const std::pair<std::string_view, std::optional<Kind>> kKinds[] = {
      {"docx", Kind::Doc},     {"odt", Kind::Doc},        {"xlsx", Kind::Sheet},
      {"ods", Kind::Sheet},    {"csv", Kind::Sheet},      {"pptx", Kind::Slides},
      {"odp", Kind::Slides},   {"xlsm", std::nullopt},    {"VDOC", Kind::Doc},
      {"vSheet", Kind::Sheet}, {"vslides", Kind::Slides}, {"DOCX", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [ext, k] : kKinds) EXPECT_EQ(kind(ext), k) << ext;
}

TEST(Import, DeclaredSizes) {
  uint64_t total = 0;
  EXPECT_TRUE(add_declared(total, kMaxExpandedBytes - 1).ok());
  EXPECT_TRUE(add_declared(total, 1).ok());
  EXPECT_EQ(total, 209'715'200u);
  EXPECT_EQ(add_declared(total, 1).error().chain(), "Office package expands beyond 200 MB");
  uint64_t one = 1;
  EXPECT_EQ(add_declared(one, UINT64_MAX).error().chain(), "package is too large");

  // On real archives: sizes that the entries only declare, never read by the stand-in row.
  Files files;
  auto declaring = [](std::vector<uint64_t> sizes, bool zip64 = false) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < sizes.size(); ++i) {
      entries.push_back(
          {.name = fmt::format("e{}", i), .data = "x", .method = 0, .size = sizes[i]});
    }
    return archive(entries, zip64);
  };
  EXPECT_EQ(error_of(files.import("a.docx", declaring({100 << 20, 209'715'200 - (100 << 20)}))),
            "(imported)");
  EXPECT_EQ(error_of(files.import("a.docx", declaring({100 << 20, 209'715'201 - (100 << 20)}))),
            "Office package expands beyond 200 MB");
  EXPECT_EQ(error_of(files.import("a.docx", declaring({1, UINT64_MAX}, true))),
            "package is too large");
}

TEST(Import, DispatchAndReadErrors) {
  Files files;
  const quom::Bytes zip = archive({{.name = "a.xml", .data = "<a/>"}});
  const quom::Bytes not_zip = quom::Bytes{'n', 'o', 't'};
  EXPECT_EQ(error_of(files.import("noext", zip)), "unsupported import .");
  EXPECT_EQ(error_of(files.import("noext", not_zip)), Package::open(not_zip).error().chain());
  EXPECT_EQ(error_of(files.import("x.xlsm", zip)), "unsupported import .xlsm");
  EXPECT_EQ(error_of(files.import("Upper.DOCX", zip)), "(imported)");
  // The landed table hands a package to its format's reader.
  EXPECT_TRUE(error_of(formats::import(files.put("y.pptx", zip).string()))
                  .starts_with("missing Office part ppt/presentation.xml: "));
  EXPECT_EQ(error_of(formats::import((files.scratch.path() / "absent.docx").string())),
            "No such file or directory");

  // The whole-file read stops one byte past 50 MB.
  const fs::path big = files.scratch.path() / "big.docx";
  write_file(big, "");
  fs::resize_file(big, kMaxFileBytes);
  auto exact = read_file(big.string());
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), kMaxFileBytes);
  fs::resize_file(big, kMaxFileBytes + 1);
  EXPECT_EQ(read_file(big.string()).error().chain(), "Office file is larger than 50 MB");
  EXPECT_EQ(error_of(formats::import((files.scratch.path() / "big.docx").string(), kStandIn)),
            "Office file is larger than 50 MB");
}

TEST(Import, MetadataCheck) {
  const std::string_view core_head =
      R"(<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc" xmlns:dcterms="urn:t">)";
  auto core = [&](std::string_view inner) {
    return std::string(core_head) + std::string(inner) + "</cp:coreProperties>";
  };
  const struct {
    std::string_view name;
    std::vector<Entry> entries;
    bool warned;
  } kCases[] = {
      {"title of words",
       {{.name = "docProps/core.xml", .data = core("<dc:title>A b c</dc:title>")}},
       true},
      {"title of spaces",
       {{.name = "docProps/core.xml",
         .data = core("<dc:title> \n\t\xc2\xa0\xe3\x80\x80</dc:title>")}},
       false},
      {"keyword singular",
       {{.name = "docProps/core.xml", .data = core("<cp:keyword>x</cp:keyword>")}},
       true},
      {"text deep below",
       {{.name = "docProps/core.xml", .data = core("<dc:subject><a><b>deep</b></a></dc:subject>")}},
       true},
      {"other elements only",
       {{.name = "docProps/core.xml", .data = core("<dcterms:created>2024</dcterms:created>")}},
       false},
      {"empty then full",
       {{.name = "docProps/core.xml", .data = core("<dc:title/><dc:creator>Ann</dc:creator>")}},
       true},
      {"core and custom",
       {{.name = "docProps/core.xml", .data = core("<dc:title>T</dc:title>")},
        {.name = "docProps/custom.xml", .data = "<Properties><property>v</property></Properties>"}},
       true},
      {"odt without meta", {{.name = "content.xml", .data = "<a/>"}}, false},
      {"malformed meta", {{.name = "meta.xml", .data = "<meta><title>x</meta>"}}, false},
      {"meta with a title", {{.name = "meta.xml", .data = "<m><dc:title>x</dc:title></m>"}}, true},
      {"doctype refused",
       {{.name = "meta.xml", .data = "<!DOCTYPE m><m><dc:title>x</dc:title></m>"}},
       false},
  };
  Files files;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto imported = files.import("m.odt", archive(c.entries));
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported->warnings, c.warned ? std::vector<std::string>{std::string(kMetadataWarning)}
                                           : std::vector<std::string>{});
  }
}

TEST(Import, WarningsAndLoaded) {
  auto doc = read::parse(
      "<office:body xmlns:office='o' xmlns:draw='d' xmlns:table='t'><draw:image/>"
      "<table:table/><table:table/></office:body>");
  ASSERT_TRUE(doc.ok());
  const std::string_view names[] = {"table", "image", "tbl"};
  EXPECT_EQ(read::warnings(*doc, names),
            (std::vector<std::string>{
                "table content was not imported; the original file is unchanged.",
                "image content was not imported; the original file is unchanged."}));
  const std::string_view self[] = {"body"};
  EXPECT_EQ(read::warnings(doc->document_element(), self).size(), 1u);

  auto refused = read::loaded("<document>\n<p indent=\"0\">x</p></document>", {"w1", "w2"});
  ASSERT_FALSE(refused.ok());
  const UnsupportedOfficeImport* refusal = refused.error().unsupported();
  ASSERT_NE(refusal, nullptr);
  ASSERT_EQ(refusal->reasons.size(), 1u);
  EXPECT_TRUE(refusal->reasons[0].starts_with("content outside the native model: "))
      << refusal->reasons[0];

  auto loaded = read::loaded(
      "<document>\n<p style=\"h1\"><span bold=\"true\">Head</span></p>\n<p>Body</p>\n</document>",
      {"w"});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->warnings, std::vector<std::string>{"w"});
  EXPECT_EQ(loaded->document.kind(), Kind::Doc);
  const auto paragraphs =
      engine::flow::paragraphs(engine::root_text(loaded->document.doc(), "body"));
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0].text, "Head");
  EXPECT_EQ(paragraphs[1].text, "Body");
}

TEST(Import, RefusalFoundByType) {
  Error e = Error(UnsupportedOfficeImport{{"a \"b\"", "c"}})
                .context("could not open x.docx")
                .context("open failed");
  ASSERT_NE(e.unsupported(), nullptr);
  EXPECT_EQ(e.unsupported()->reasons, (std::vector<std::string>{"a \"b\"", "c"}));
  EXPECT_EQ(e.chain(),
            "open failed: could not open x.docx: Tessavant cannot import this file safely (a "
            "\"b\"; c). The original file is unchanged.");
  EXPECT_EQ(e.unsupported()->debug(), R"(UnsupportedOfficeImport(["a \"b\"", "c"]))");
  EXPECT_EQ(Error("plain").context("outer").unsupported(), nullptr);
  EXPECT_EQ(Error("x").context("outer").debug(), "outer\n\nCaused by:\n    x");
}

// The cells of the only sheet, as A1 address to source.
std::map<std::string, std::string> cells_of(const Imported& imported) {
  const auto sheets = engine::sheet::read(imported.document.doc());
  EXPECT_EQ(sheets.size(), 1u);
  std::map<std::string, std::string> out;
  for (const auto& [address, cell] : sheets.at(0).cells) {
    out[engine::sheet::Address::column_name(address.column) + std::to_string(address.row + 1)] =
        cell.source;
  }
  return out;
}

TEST(Csv, Table) {
  using Cells = std::map<std::string, std::string>;
  const struct {
    std::string_view text;
    Cells cells;
  } kCases[] = {
      {"", {}},
      {",,", {}},
      {"a,\"\",b", {{"A1", "a"}, {"C1", "b"}}},
      {"\"x\"\"y\"", {{"A1", "x\"y"}}},
      {"\"a,b\r\nc\nd\rz\",e", {{"A1", "a,b\r\nc\nd\rz"}, {"B1", "e"}}},
      {"a\r\nb\nc\rd", {{"A1", "a"}, {"A2", "b"}, {"A3", "c"}, {"A4", "d"}}},
      {"a\r\n\r\nb\n", {{"A1", "a"}, {"A3", "b"}}},
      {"ab\"c,d\"e", {{"A1", "abc,de"}}},
      {"=1+1, x ", {{"A1", "=1+1"}, {"B1", " x "}}},
      {"\xef\xbb\xbf"
       "a,caf\xc3\xa9",
       {{"A1",
         "\xef\xbb\xbf"
         "a"},
        {"B1", "caf\xc3\xa9"}}},
      {"a,b\nc", {{"A1", "a"}, {"B1", "b"}, {"A2", "c"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto imported = csv(c.text);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_TRUE(imported->warnings.empty());
    EXPECT_EQ(imported->document.kind(), Kind::Sheet);
    EXPECT_EQ(cells_of(*imported), c.cells);
  }
  EXPECT_EQ(csv("a\n\"b,c").error().chain(), "CSV has an unclosed quoted field");
}

TEST(Csv, GridBounds) {
  std::string wide;
  for (int i = 0; i < 16'383; ++i) wide += ",";
  wide += "last";
  auto widest = csv(wide);
  ASSERT_TRUE(widest.ok()) << widest.error();
  EXPECT_EQ(cells_of(*widest), (std::map<std::string, std::string>{{"XFD1", "last"}}));
  EXPECT_EQ(csv(wide + ",").error().chain(), "CSV is larger than the workbook grid");

  std::string tall(1'048'575, '\n');
  tall += "z";
  auto tallest = csv(tall);
  ASSERT_TRUE(tallest.ok()) << tallest.error();
  EXPECT_EQ(cells_of(*tallest), (std::map<std::string, std::string>{{"A1048576", "z"}}));
  EXPECT_TRUE(csv(tall + "\n").ok());
  EXPECT_TRUE(csv(tall + "\r\n").ok());
  EXPECT_EQ(csv(tall + "\ny").error().chain(), "CSV is larger than the workbook grid");
  EXPECT_EQ(csv(tall + "\n\n").error().chain(), "CSV is larger than the workbook grid");
}

TEST(Csv, ThroughImport) {
  Files files;
  auto imported = files.import("Table.CSV", quom::Bytes{'a', ',', 'b'});
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(cells_of(*imported).size(), 2u);
  EXPECT_EQ(error_of(files.import("bad.csv", quom::Bytes{'a', 0xff})),
            "invalid data: the file is not valid UTF-8");
}

}  // namespace import_test_local
}  // namespace
}  // namespace tessavant::formats
