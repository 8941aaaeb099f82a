// Large files, made from a few bytes: the first byte picks a shape, the next four (little-endian)
// its count, up to 2,000,000, and the next one a variant. Shapes: paragraphs of a DOCX or an ODT,
// shapes or slides of a PPTX, pages of an ODP, rows of an XLSX or an ODS (one cell each, or one
// row repeated), attributes of one element, elements nested in one another, a package part of
// that many KiB of white space (a bomb, within and past the bounds, its size declared truly or
// not), slides of a native deck. The file goes through the import as the host's does; whatever
// it holds, an answer (a document or an error) comes within 10 s, and libFuzzer's RSS limit of
// scripts/fuzz holds it within 2 GB.
#include <stdlib.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.h"
#include "engine/document.h"
#include "formats/import.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace large_import_fuzz_local {

namespace fs = std::filesystem;
namespace formats = tessavant::formats;
using formats::zip_fixture::Entry;

constexpr uint32_t kMaxCount = 2'000'000;
constexpr auto kAnswerWithin = std::chrono::seconds(10);

enum Shape : uint8_t {
  kDocxParagraphs,
  kOdtParagraphs,
  kPptxShapes,
  kOdpPages,
  kXlsxRows,
  kOdsRows,
  kAttributes,
  kNesting,
  kBomb,
  kNativeSlides,
  kShapes,
};

struct Spec {
  Shape shape = kDocxParagraphs;
  uint32_t count = 0;
  uint8_t variant = 0;
};

Spec spec_of(BytesView input) {
  Spec spec;
  if (input.empty()) return spec;
  spec.shape = static_cast<Shape>(input[0] % kShapes);
  for (size_t i = 0; i < 4 && i + 1 < input.size(); ++i) {
    spec.count |= static_cast<uint32_t>(input[i + 1]) << (8 * i);
  }
  spec.count = std::min(spec.count, kMaxCount);
  if (input.size() > 5) spec.variant = input[5];
  return spec;
}

Bytes input_of(Shape shape, uint32_t count, uint8_t variant = 0) {
  Bytes out{static_cast<uint8_t>(shape)};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  out.push_back(variant);
  return out;
}

// The most a generated part holds: beyond it the harness, not the import, would exceed the
// fuzzing's bound on one allocation. Past the expansion bound is the bomb's shape.
constexpr size_t kMaxPartBytes = size_t{160} << 20;
// The most a native file holds: the host refuses a larger one without reading it.
constexpr size_t kMaxNativeBytes = size_t{50} << 20;

// `count` as many times `piece` as `bytes` hold.
uint32_t within(uint32_t count, size_t piece, size_t bytes = kMaxPartBytes) {
  return static_cast<uint32_t>(std::min<size_t>(count, bytes / piece));
}

std::string repeated(std::string_view piece, uint32_t count, size_t bytes = kMaxPartBytes) {
  count = within(count, piece.size(), bytes);
  std::string out;
  out.reserve(piece.size() * count);
  for (uint32_t i = 0; i < count; ++i) out += piece;
  return out;
}

// `pieces` one after another, in one string made at its final size: appending to a growing one
// doubles its capacity, past the fuzzing's bound on one allocation for a part near the bound.
std::string joined(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

constexpr std::string_view kWord =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view kPresentation =
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

std::vector<Entry> docx(std::string body) {
  return {{.name = "[Content_Types].xml", .data = "<Types/>"},
          {.name = "word/document.xml",
           .data = joined({"<w:document ", kWord, "><w:body>", body, "</w:body></w:document>"})}};
}

std::vector<Entry> odf(std::string_view kind, std::string_view body) {
  return {{.name = "mimetype",
           .data = "application/vnd.oasis.opendocument." + std::string(kind),
           .method = 0},
          {.name = "content.xml",
           .data = joined({"<office:document-content ", formats::odf_fixture::kNamespaces,
                           "><office:automatic-styles></office:automatic-styles><office:body>"
                           "<office:",
                           kind, ">", body, "</office:", kind,
                           "></office:body></office:document-content>"})}};
}

constexpr std::string_view kPptxShape =
    R"(<p:sp><p:spPr><a:xfrm><a:ext cx="9" cy="9"/></a:xfrm></p:spPr><p:txBody><a:p><a:r>)"
    R"(<a:t>x</a:t></a:r></a:p></p:txBody></p:sp>)";

// One slide of `count` text boxes, or `count` slides that are all one part.
std::vector<Entry> pptx(uint32_t count, bool slides) {
  const uint32_t slide_count = slides ? within(count, 120) : 1;
  std::string ids, rels;
  ids.reserve(40 * size_t{slide_count});
  rels.reserve(80 * size_t{slide_count});
  for (uint32_t i = 0; i < slide_count; ++i) {
    ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId)" + std::to_string(i) +
           R"("/>)";
    rels += R"(<Relationship Id="rId)" + std::to_string(i) +
            R"(" Type="slide" Target="slides/slide1.xml"/>)";
  }
  const std::string tree = repeated(kPptxShape, slides ? 1 : count);
  return {{.name = "[Content_Types].xml", .data = "<Types/>"},
          {.name = "ppt/presentation.xml",
           .data = "<p:presentation " + std::string(kPresentation) + "><p:sldIdLst>" + ids +
                   R"(</p:sldIdLst><p:sldSz cx="10080625" cy="5670550"/></p:presentation>)"},
          {.name = "ppt/_rels/presentation.xml.rels",
           .data = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/)"
                   R"(relationships">)" +
                   rels + "</Relationships>"},
          {.name = "ppt/slides/slide1.xml",
           .data = joined({"<p:sld ", kPresentation, "><p:cSld><p:spTree>", tree,
                           "</p:spTree></p:cSld></p:sld>"})}};
}

std::vector<Entry> xlsx(uint32_t count, bool repeated_row) {
  std::string rows;
  if (repeated_row) {
    // One row spanning every column: a cell reference far to the right, and a span that lies.
    rows = R"(<row r="1" spans="1:16384"><c r="A1"><v>1</v></c><c r="XFD1"><v>2</v></c></row>)";
    rows += repeated(R"(<row><c><v>3</v></c></row>)", count);
  } else {
    count = within(count, 80);
    rows.reserve(80 * size_t{count});
    // Appended piece by piece, with no string made per row: the harness should cost little beside
    // the import.
    char number[16];
    for (uint32_t i = 1; i <= count; ++i) {
      const std::string_view digits(number, std::to_chars(number, number + sizeof number, i).ptr);
      rows += R"(<row r=")";
      rows += digits;
      rows += R"("><c r="A)";
      rows += digits;
      rows += R"(" t="inlineStr"><is><t>x</t></is></c></row>)";
    }
  }
  return {{.name = "[Content_Types].xml", .data = "<Types/>"},
          {.name = "xl/workbook.xml",
           .data = R"(<workbook xmlns:r="urn:r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/>)"
                   R"(</sheets></workbook>)"},
          {.name = "xl/_rels/workbook.xml.rels",
           .data = R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                   R"(</Relationships>)"},
          {.name = "xl/worksheets/sheet1.xml",
           .data = joined({"<worksheet><sheetData>", rows, "</sheetData></worksheet>"})}};
}

std::vector<Entry> ods(uint32_t count, bool repeated_row) {
  const std::string cell = R"(<table:table-cell office:value-type="float" office:value="1"/>)";
  std::string rows;
  if (repeated_row) {
    // Run-length rows and cells: a few elements standing for billions of cells.
    rows = R"(<table:table-row table:number-rows-repeated=")" + std::to_string(count) +
           R"("><table:table-cell table:number-columns-repeated=")" + std::to_string(count) +
           R"(" office:value-type="float" office:value="1"/></table:table-row>)";
  } else {
    rows = repeated("<table:table-row>" + cell + "</table:table-row>", count);
  }
  return odf("spreadsheet", joined({R"(<table:table table:name="S">)", rows, "</table:table>"}));
}

std::vector<Entry> attributes(uint32_t count, uint8_t variant) {
  count = within(count, 16);
  std::string names;
  names.reserve(16 * size_t{count});
  for (uint32_t i = 0; i < count; ++i) names += " a" + std::to_string(i) + R"(="")";
  if (variant % 2 == 0) return docx("<w:p" + names + "><w:r><w:t>x</w:t></w:r></w:p>");
  return odf("text", "<text:p" + names + ">x</text:p>");
}

std::vector<Entry> nesting(uint32_t count, uint8_t variant) {
  if (variant % 2 == 0) {
    return docx("<w:p><w:r>" + repeated("<w:t>", count) + "x" + repeated("</w:t>", count) +
                "</w:r></w:p>");
  }
  return odf("text", "<text:p>" + repeated("<text:span>", count) + "x" +
                         repeated("</text:span>", count) + "</text:p>");
}

// A part of `kib` KiB of spaces as raw deflate data, made a chunk at a time, with the size it
// declares true (variant 0), far too small or larger than it is; not a valid part, but the
// bounds come first.
Entry bomb(uint32_t kib, uint8_t variant) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    QUOM_PANIC("deflateInit2 failed");
  }
  const std::string chunk(1024, ' ');
  std::string out;
  uLong crc = crc32(0, nullptr, 0);
  char buffer[4096];
  for (uint32_t i = 0; i <= kib; ++i) {
    const bool last = i == kib;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
    if (!last) crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), 1024);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const uint64_t size = uint64_t{kib} * 1024;
  const uint64_t declared = variant % 3 == 1 ? 100 : variant % 3 == 2 ? 2 * size + 1 : size;
  return {.name = variant % 2 ? "content.xml" : "word/document.xml",
          .data = std::move(out),
          .crc = static_cast<uint32_t>(crc),
          .size = declared,
          .deflated = true};
}

std::string native_slides(uint32_t count) {
  return "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n" +
         repeated(
             "<section>\n<div style=\"left: 1px; top: 2px; width: 3px; height: 4px\">x</div>"
             "\n</section>\n",
             count, kMaxNativeBytes) +
         "</body>\n</html>\n";
}

// The package of `entries`, each deflated at the fastest level: the harness should cost little
// beside the import.
Bytes packed(std::vector<Entry> entries) {
  for (Entry& e : entries) {
    if (e.method != 8 || e.deflated) continue;
    e.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    e.size = e.data.size();
    e.data = formats::zip_fixture::deflate_raw(e.data, Z_BEST_SPEED);
    e.deflated = true;
  }
  return formats::zip_fixture::archive(entries);
}

// The file of `spec`: its extension and its bytes.
std::pair<std::string, Bytes> file_of(const Spec& spec) {
  const uint32_t n = spec.count;
  const bool odd = spec.variant % 2 == 1;
  switch (spec.shape) {
    case kDocxParagraphs:
      return {"docx",
              packed(docx(repeated(odd ? "<w:p/>" : "<w:p><w:r><w:t>p</w:t></w:r></w:p>", n)))};
    case kOdtParagraphs:
      return {"odt", packed(odf("text", repeated(odd ? "<text:p/>" : "<text:p>p</text:p>", n)))};
    case kPptxShapes:
      return {"pptx", packed(pptx(n, odd))};
    case kOdpPages:
      return {"odp",
              packed(odf("presentation",
                         repeated(R"(<draw:page><draw:frame svg:x="1cm" svg:y="1cm" )"
                                  R"(svg:width="2cm" svg:height="1cm"><draw:text-box><text:p>x)"
                                  R"(</text:p></draw:text-box></draw:frame></draw:page>)",
                                  n)))};
    case kXlsxRows:
      return {"xlsx", packed(xlsx(n, odd))};
    case kOdsRows:
      return {"ods", packed(ods(n, odd))};
    case kAttributes:
      return {odd ? "odt" : "docx", packed(attributes(n, spec.variant))};
    case kNesting:
      return {odd ? "odt" : "docx", packed(nesting(n, spec.variant))};
    case kBomb:
      // Up to 400 MiB: past the 200 MB bound on what a package may expand to.
      return {odd ? "odt" : "docx", packed({{.name = "[Content_Types].xml", .data = "<Types/>"},
                                            bomb(n % (400 * 1024), spec.variant)})};
    case kNativeSlides:
    case kShapes:
      break;
  }
  const std::string text = native_slides(n);
  return {"vslides", Bytes(text.begin(), text.end())};
}

// A scratch folder of this process for the files, removed at exit.
const fs::path& scratch() {
  struct Folder {
    fs::path path;
    Folder() {
      std::string pattern = (fs::temp_directory_path() / "tessavant-large-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) QUOM_PANIC("no scratch folder");
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

void run(BytesView input) {
  const Spec spec = spec_of(input);
  const auto [extension, bytes] = file_of(spec);
  const auto start = std::chrono::steady_clock::now();
  if (extension == "vslides") {
    (void)tessavant::engine::Document::load(as_chars(bytes));
  } else {
    const fs::path path = scratch() / ("large." + extension);
    {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      require(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                  std::fclose(file) == 0,
              "large import: the file is written");
    }
    (void)formats::import(path.string());
  }
  require(std::chrono::steady_clock::now() - start < kAnswerWithin,
          "large import: an answer within 10 s");
}

// Small counts of every shape and variant; the fuzzer grows them.
std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (uint8_t shape = 0; shape < kShapes; ++shape) {
    for (uint8_t variant = 0; variant < 3; ++variant) {
      out.push_back(input_of(static_cast<Shape>(shape), shape == kBomb ? 64 : 100, variant));
    }
  }
  return out;
}

}  // namespace large_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(large_import, large_import_fuzz_local::run, large_import_fuzz_local::seeds);

}  // namespace quom::fuzz
